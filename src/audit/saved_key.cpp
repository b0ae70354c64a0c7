/*
 * Stores a log key as one fixed-length line and reads it back. save_log_key writes salt, key and
 * check in the order in which parse takes them out through field, and parse recomputes the check
 * from the salt, the key and the caller's material. A failed check still yields the key from
 * read_kept_log_key, marked as not for this material, while read_saved_log_key turns it into
 * nothing.
 */
#include "audit/saved_key.hpp"

#include <sodium.h>

#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "vault/base64.hpp"

namespace kestrune::audit {
namespace {

// One line of JSON in exactly this form; Base64 of 16, 32 and 32 bytes is 24, 44 and 44
// characters. Read by position, so the key's text is never copied into a parser's buffers.
constexpr std::string_view kSaltLabel = "{\"salt_b64\":\"";
constexpr std::string_view kKeyLabel = "\",\"key_b64\":\"";
constexpr std::string_view kCheckLabel = "\",\"check_b64\":\"";
constexpr std::string_view kEnd = "\"}\n";
constexpr std::size_t kSaltText = 24;
constexpr std::size_t kKeyText = 44;
// 13 + 24 + 13 + 44 + 15 + 44 + 3 = 156 characters; a text of any other length is refused before a
// field is read.
constexpr std::size_t kFileSize =
    kSaltLabel.size() + kSaltText + kKeyLabel.size() + kKeyText + kCheckLabel.size() + kKeyText + kEnd.size();

// The next `size` characters after `label`, moving past both; nothing when the label differs.
std::optional<std::string_view> field(std::string_view& text, std::string_view label, std::size_t size) {
  if (!text.starts_with(label) || text.size() < label.size() + size) return std::nullopt;
  const std::string_view value = text.substr(label.size(), size);
  text.remove_prefix(label.size() + size);
  return value;
}

std::optional<KeptLogKey> parse(std::string_view text, const std::string& material) {
  if (text.size() != kFileSize) return std::nullopt;
  const auto salt_text = field(text, kSaltLabel, kSaltText);
  const auto key_text = salt_text ? field(text, kKeyLabel, kKeyText) : std::nullopt;
  const auto check_text = key_text ? field(text, kCheckLabel, kKeyText) : std::nullopt;
  if (!check_text || text != kEnd) return std::nullopt;
  const auto salt = vault::base64_decode(*salt_text);
  auto key_bytes = vault::base64_decode(*key_text);
  const auto check = vault::base64_decode(*check_text);
  std::optional<vault::SecretKey> key;
  if (key_bytes) {
    key = vault::SecretKey::from_bytes(*key_bytes);
    // Wiped ahead of the returns below, so the decoded key does not linger when another field
    // turns out bad.
    platform::wipe(key_bytes->data(), key_bytes->size());
  }
  if (!salt || !key || !check) return std::nullopt;
  const auto salt_bytes = vault::exact_bytes<16>(*salt);
  if (!salt_bytes) return std::nullopt;
  vault::PreparedBlobKey prepared;
  prepared.salt = *salt_bytes;
  prepared.key = std::move(*key);
  const auto expected = vault::blob_key_check(prepared, material);
  // Sizes are compared first because sodium_memcmp reads expected.size() bytes from both sides.
  const bool holds =
      check->size() == expected.size() && sodium_memcmp(check->data(), expected.data(), expected.size()) == 0;
  return KeptLogKey{std::move(prepared), holds};
}

}  // namespace

std::optional<KeptLogKey> read_kept_log_key(const std::string& path, const std::string& material) {
  auto text = platform::read_file(path, kFileSize);
  if (!text) return std::nullopt;
  auto key = parse(*text, material);
  platform::wipe_string(*text);
  return key;
}

std::optional<vault::PreparedBlobKey> read_saved_log_key(const std::string& path, const std::string& material) {
  auto kept = read_kept_log_key(path, material);
  if (!kept || !kept->for_material) return std::nullopt;
  return std::move(kept->key);
}

void save_log_key(const std::string& path, const std::string& material, const vault::PreparedBlobKey& key) {
  std::string key_text = vault::base64_encode(key.key.bytes());
  std::string text;
  // Reserving the full length keeps the appends from reallocating, which would leave key text in a
  // freed buffer that wipe_string cannot reach.
  text.reserve(kFileSize);
  text.append(kSaltLabel).append(vault::base64_encode(key.salt));
  text.append(kKeyLabel).append(key_text);
  text.append(kCheckLabel).append(vault::base64_encode(vault::blob_key_check(key, material)));
  text.append(kEnd);
  platform::wipe_string(key_text);
  (void)platform::write_file_atomic(path, text);
  platform::wipe_string(text);
}

}  // namespace kestrune::audit
