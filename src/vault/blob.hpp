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

// A blob key and the salt it was derived with. Deriving is the expensive half of sealing and of
// opening (Argon2id, 64 MiB), so it is a step of its own, and a key may be kept and reused: every
// blob sealed under it gets a fresh random nonce, which XChaCha20-Poly1305 allows for any number of
// blobs under one key.
struct PreparedBlobKey {
  std::array<std::uint8_t, 16> salt{};
  SecretKey key;
};

// Draws a fresh 16-byte salt and derives the key from `material`. KdfFailure on failure.
std::expected<PreparedBlobKey, VaultError> prepare_blob_key(std::string_view material);

// The key of `material` under a given salt (a blob's own, read with blob_salt). KdfFailure on failure.
std::expected<PreparedBlobKey, VaultError> derive_blob_key(std::string_view material,
                                                           const std::array<std::uint8_t, 16>& salt);

// What tells a kept key from a damaged one, or from one of other material, without deriving it
// again: BLAKE2b-256 of the salt and then `material`, keyed with the key.
std::array<std::uint8_t, 32> blob_key_check(const PreparedBlobKey& key, std::string_view material);

// Seals `plaintext` under the prepared key and its salt with a fresh nonce.
// CryptoFailure "blob encrypt failed".
std::expected<EncryptedBlob, VaultError> seal_blob_with(const PreparedBlobKey& prepared, std::string_view plaintext);

// seal_blob_with, then the written form (blob_to_text) of that blob: the same bytes, with the
// ciphertext encoded straight into the text.
std::expected<std::string, VaultError> seal_blob_text_with(const PreparedBlobKey& prepared, std::string_view plaintext);

// prepare_blob_key then seal_blob_with.
std::expected<EncryptedBlob, VaultError> seal_blob(std::string_view material, std::string_view plaintext);

// The first steps of opening, without the derivation: checks the format tag and decodes the salt.
// "unknown blob format" wins over everything; a salt that is not Base64 is a Base64Failure, one
// that is not 16 bytes long WrongPasswordOrDamaged.
std::expected<std::array<std::uint8_t, 16>, VaultError> blob_salt(const EncryptedBlob& blob);

// blob_salt, then the derivation under that salt.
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
// names the problem with its line and column. A text in the written form whose strings need no
// escapes is read by position, without building a JSON document of a log's megabytes.
std::expected<EncryptedBlob, std::string> blob_from_text(std::string_view text);

}  // namespace kestrune::vault
