// The agent's key pair and sealing to it: what a sealed agent key opens instead of the vault.
// A sealed box (libsodium's crypto_box_seal: X25519, XSalsa20-Poly1305, an ephemeral sender key
// and a nonce hashed from both public keys) can be made by anyone who knows the public key and
// opened only with the secret key. So the human seals what the agent may have, and the agent key
// opens that and nothing else.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "vault/bytes.hpp"
#include "vault/error.hpp"
#include "vault/kdf.hpp"
#include "vault/secret_bytes.hpp"

namespace kestrune::vault {

inline constexpr std::size_t kPublicKeySize = 32;
// The ephemeral public key in front and the tag: what a sealed box adds to its plaintext.
inline constexpr std::size_t kSealedBoxOverhead = 48;

using PublicKey = std::array<std::uint8_t, kPublicKeySize>;

struct AgentKeyPair {
  PublicKey public_key{};
  SecretKey secret_key;  // locked memory, wiped when the pair dies
};

// The agent's key pair from the agent key text: seed = derive_key(agent key, salt) (one Argon2id
// derivation with the vault's parameters), then crypto_box_seed_keypair(seed). The seed is wiped.
// KdfFailure when the derivation cannot run.
std::expected<AgentKeyPair, VaultError> derive_agent_key_pair(std::string_view agent_key,
                                                              std::span<const std::uint8_t, kSaltSize> salt);

// Seals `plaintext` to `recipient`: kSealedBoxOverhead bytes longer than the plaintext. Nothing only
// when the plaintext is too long for the cipher.
std::optional<Bytes> seal_to(const PublicKey& recipient, std::span<const std::uint8_t> plaintext);

// Opens a box sealed to `key_pair`'s public key. Nothing when it is shorter than the overhead, was
// sealed to another key or was changed; then no plaintext is produced.
std::optional<SecretText> open_sealed_box(const AgentKeyPair& key_pair, std::span<const std::uint8_t> sealed);

// The public key held in `bytes`, or nothing when there are not exactly kPublicKeySize of them.
std::optional<PublicKey> to_public_key(std::span<const std::uint8_t> bytes);

}  // namespace kestrune::vault
