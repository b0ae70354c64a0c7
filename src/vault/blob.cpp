#include "vault/blob.hpp"

#include <sodium.h>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "platform/random.hpp"
#include "vault/aead.hpp"
#include "vault/base64.hpp"
#include "vault/kdf.hpp"
#include "vault/labels.hpp"

namespace kestrune::vault {
namespace {

constexpr std::array<json::FieldSpec, 4> kBlobFields{{{"format"}, {"salt_b64"}, {"nonce_b64"}, {"ciphertext_b64"}}};

json::Read<EncryptedBlob> read_blob(const json::Value& v, const json::Path& path) {
  auto fields = json::RecordFields::open(v, path, "EncryptedBlob", kBlobFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  EncryptedBlob out;
  fields->read(0, out.format);
  fields->read(1, out.salt_b64);
  fields->read(2, out.nonce_b64);
  fields->read(3, out.ciphertext_b64);
  if (fields->error()) return std::unexpected(*fields->error());
  return out;
}

}  // namespace

std::expected<PreparedBlobKey, VaultError> prepare_blob_key(std::string_view material) {
  std::array<std::uint8_t, 16> salt{};
  platform::random_bytes(salt);
  return derive_blob_key(material, salt);
}

std::expected<PreparedBlobKey, VaultError> derive_blob_key(std::string_view material,
                                                           const std::array<std::uint8_t, 16>& salt) {
  PreparedBlobKey prepared;
  prepared.salt = salt;
  auto key = derive_key(material, prepared.salt);
  if (!key) return std::unexpected(std::move(key.error()));
  prepared.key = std::move(*key);
  return prepared;
}

std::array<std::uint8_t, 32> blob_key_check(const PreparedBlobKey& key, std::string_view material) {
  platform::ensure_sodium();
  std::array<std::uint8_t, 32> check{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, key.key.data(), SecretKey::kSize, check.size());
  crypto_generichash_update(&state, key.salt.data(), key.salt.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(material.data()), material.size());
  crypto_generichash_final(&state, check.data(), check.size());
  sodium_memzero(&state, sizeof state);
  return check;
}

std::expected<EncryptedBlob, VaultError> seal_blob_with(const PreparedBlobKey& prepared, std::string_view plaintext) {
  auto sealed = seal(prepared.key, byte_view(plaintext), kBlobLabel);
  if (!sealed) return std::unexpected(VaultError::crypto(kBlobEncryptFailed));
  return EncryptedBlob{std::string(kBlobFormat), base64_encode(prepared.salt), base64_encode(sealed->nonce),
                       base64_encode(sealed->ciphertext)};
}

std::expected<EncryptedBlob, VaultError> seal_blob(std::string_view material, std::string_view plaintext) {
  auto prepared = prepare_blob_key(material);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return seal_blob_with(*prepared, plaintext);
}

std::expected<std::array<std::uint8_t, 16>, VaultError> blob_salt(const EncryptedBlob& blob) {
  if (blob.format != kBlobFormat) return std::unexpected(VaultError::crypto(kUnknownBlobFormat));
  auto salt = base64_decode(blob.salt_b64);
  if (!salt) return std::unexpected(std::move(salt.error()));
  if (salt->size() != kSaltSize) return std::unexpected(VaultError::wrong_password_or_damaged());
  std::array<std::uint8_t, 16> out{};
  std::ranges::copy(*salt, out.begin());
  return out;
}

std::expected<PreparedBlobKey, VaultError> derive_blob_key(std::string_view material, const EncryptedBlob& blob) {
  const auto salt = blob_salt(blob);
  if (!salt) return std::unexpected(salt.error());
  return derive_blob_key(material, *salt);
}

std::expected<std::string, VaultError> open_blob_with(const PreparedBlobKey& key, const EncryptedBlob& blob) {
  auto nonce_bytes = base64_decode(blob.nonce_b64);
  if (!nonce_bytes) return std::unexpected(std::move(nonce_bytes.error()));
  const auto nonce = to_nonce(*nonce_bytes);
  if (!nonce) return std::unexpected(VaultError::wrong_password_or_damaged());
  auto ciphertext = base64_decode(blob.ciphertext_b64);
  if (!ciphertext) return std::unexpected(std::move(ciphertext.error()));
  auto plaintext = open_sealed(key.key, *nonce, *ciphertext, kBlobLabel);
  if (!plaintext) return std::unexpected(VaultError::wrong_password_or_damaged());
  return std::move(*plaintext);
}

std::expected<std::string, VaultError> open_blob(std::string_view material, const EncryptedBlob& blob) {
  auto key = derive_blob_key(material, blob);
  if (!key) return std::unexpected(std::move(key.error()));
  return open_blob_with(*key, blob);
}

std::string blob_to_text(const EncryptedBlob& blob) {
  json::OrderedValue v = json::OrderedValue::object();
  v["format"] = blob.format;
  v["salt_b64"] = blob.salt_b64;
  v["nonce_b64"] = blob.nonce_b64;
  v["ciphertext_b64"] = blob.ciphertext_b64;
  return json::write_pretty(v);
}

std::expected<EncryptedBlob, std::string> blob_from_text(std::string_view text) {
  return json::read_document<EncryptedBlob>(text, read_blob);
}

}  // namespace kestrune::vault
