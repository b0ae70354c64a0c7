// EncryptedBlob: a self-describing, password-based container (format tag, salt, nonce,
// ciphertext) that whoever knows the key material can open without any other file. Used for the
// encrypted audit log.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "vault/error.hpp"
#include "vault/secret_bytes.hpp"

namespace kestrune::vault {

// The only accepted format tag.
inline constexpr std::string_view kBlobFormat = "kestrune-export-enc-1";

struct EncryptedBlob {
  std::string format;
  std::string salt_b64;
  std::string nonce_b64;
  std::string ciphertext_b64;

  bool operator==(const EncryptedBlob&) const = default;
};

// A blob key derived from the key material and a fresh salt, ready to seal exactly one blob.
// Deriving is the expensive half of sealing (Argon2id, 64 MiB), so it is a step of its own.
struct PreparedBlobKey {
  std::array<std::uint8_t, 16> salt{};
  SecretKey key;
};

// Draws a fresh 16-byte salt and derives the key from `material`. KdfFailure on failure.
std::expected<PreparedBlobKey, VaultError> prepare_blob_key(std::string_view material);

// Seals `plaintext` under the prepared key with a fresh nonce. Takes the key by value so it
// cannot seal a second blob: each blob has its own salt. CryptoFailure "blob encrypt failed".
std::expected<EncryptedBlob, VaultError> seal_blob_with(PreparedBlobKey prepared, std::string_view plaintext);

// prepare_blob_key then seal_blob_with.
std::expected<EncryptedBlob, VaultError> seal_blob(std::string_view material, std::string_view plaintext);

// The first two steps of opening: checks the format tag, decodes the salt and derives the key.
// "unknown blob format" wins over everything and costs no derivation.
std::expected<PreparedBlobKey, VaultError> derive_blob_key(std::string_view material, const EncryptedBlob& blob);

// The rest of opening with a key from derive_blob_key for this blob: decodes the nonce and the
// ciphertext and decrypts. Does not look at the format tag or the salt again.
std::expected<std::string, VaultError> open_blob_with(const PreparedBlobKey& key, const EncryptedBlob& blob);

// derive_blob_key then open_blob_with. The first failing step decides the error: format tag,
// salt (Base64, then length 16), derivation, nonce (Base64, then length 24), ciphertext Base64,
// authentication (WrongPasswordOrDamaged).
std::expected<std::string, VaultError> open_blob(std::string_view material, const EncryptedBlob& blob);

// The written form: six lines, pretty JSON with `format`, `salt_b64`, `nonce_b64`,
// `ciphertext_b64` in that order, no line break after the closing brace.
std::string blob_to_text(const EncryptedBlob& blob);

// Reads a blob by the record rules (any key order, unknown keys skipped, repeated or missing keys
// and wrong types rejected, array form "struct EncryptedBlob with 4 elements"). The error text
// names the problem with its line and column.
std::expected<EncryptedBlob, std::string> blob_from_text(std::string_view text);

}  // namespace kestrune::vault
