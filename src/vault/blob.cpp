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

// The written form around its four strings (each written between quotes).
constexpr std::array<std::string_view, 5> kWrittenForm{
    "{\n  \"format\": ", ",\n  \"salt_b64\": ", ",\n  \"nonce_b64\": ", ",\n  \"ciphertext_b64\": ", "\n}"};

void append_string(std::string& out, std::string_view text) {
  if (json::is_plain_string(text)) {
    out += '"';
    out += text;
    out += '"';
  } else {
    json::append_quoted(out, text);
  }
}

// The written form, its strings placed by position; nothing when the text is in any other form
// or a string in it is not plain (blob_from_text then reads it as any JSON).
std::optional<EncryptedBlob> read_written_form(std::string_view text) {
  std::array<std::string_view, 4> fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!text.starts_with(kWrittenForm[i]) || text.size() <= kWrittenForm[i].size() ||
        text[kWrittenForm[i].size()] != '"') {
      return std::nullopt;
    }
    text.remove_prefix(kWrittenForm[i].size() + 1);
    const std::size_t end = text.find('"');
    if (end == std::string_view::npos) return std::nullopt;
    fields[i] = text.substr(0, end);
    if (!json::is_plain_string(fields[i])) return std::nullopt;
    text.remove_prefix(end + 1);
  }
  if (text != kWrittenForm.back()) return std::nullopt;
  return EncryptedBlob{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), std::string(fields[3])};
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
  return EncryptedBlob{std::string(kBlobFormat), base64_encode_public(prepared.salt),
                       base64_encode_public(sealed->nonce), base64_encode_public(sealed->ciphertext)};
}

std::expected<std::string, VaultError> seal_blob_text_with(const PreparedBlobKey& prepared,
                                                           std::string_view plaintext) {
  auto sealed = seal(prepared.key, byte_view(plaintext), kBlobLabel);
  if (!sealed) return std::unexpected(VaultError::crypto(kBlobEncryptFailed));
  std::string text;
  text.reserve(256 + (sealed->ciphertext.size() + 2) / 3 * 4);
  const auto field = [&text](std::size_t i, const auto& write) {
    text += kWrittenForm[i];
    text += '"';
    write();
    text += '"';
  };
  field(0, [&] { text += kBlobFormat; });
  field(1, [&] { append_base64_public(text, prepared.salt); });
  field(2, [&] { append_base64_public(text, sealed->nonce); });
  field(3, [&] { append_base64_public(text, sealed->ciphertext); });
  text += kWrittenForm.back();
  return text;
}

std::expected<EncryptedBlob, VaultError> seal_blob(std::string_view material, std::string_view plaintext) {
  auto prepared = prepare_blob_key(material);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return seal_blob_with(*prepared, plaintext);
}

std::expected<std::array<std::uint8_t, 16>, VaultError> blob_salt(const EncryptedBlob& blob) {
  if (blob.format != kBlobFormat) return std::unexpected(VaultError::crypto(kUnknownBlobFormat));
  auto salt = base64_decode_public(blob.salt_b64);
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
  auto nonce_bytes = base64_decode_public(blob.nonce_b64);
  if (!nonce_bytes) return std::unexpected(std::move(nonce_bytes.error()));
  const auto nonce = to_nonce(*nonce_bytes);
  if (!nonce) return std::unexpected(VaultError::wrong_password_or_damaged());
  auto ciphertext = base64_decode_public(blob.ciphertext_b64);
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
  std::string text;
  text.reserve(256 + blob.ciphertext_b64.size());
  const std::array<const std::string*, 4> fields{&blob.format, &blob.salt_b64, &blob.nonce_b64, &blob.ciphertext_b64};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    text += kWrittenForm[i];
    append_string(text, *fields[i]);
  }
  text += kWrittenForm.back();
  return text;
}

std::expected<EncryptedBlob, std::string> blob_from_text(std::string_view text) {
  if (auto blob = read_written_form(text)) return std::move(*blob);
  return json::read_document<EncryptedBlob>(text, read_blob);
}

}  // namespace kestrune::vault
