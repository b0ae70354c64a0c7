#include "audit/sealed_log.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "audit/log.hpp"
#include "audit/saved_key.hpp"
#include "platform/files.hpp"
#include "text/paths.hpp"
#include "text/utf8.hpp"

namespace kestrune::audit {
namespace {

// The log as this process last read or wrote it: opened, or found unopenable. Opening a blob is a
// pure function of its exact text and the key materials tried, so equal bytes under equal
// materials mean equal records.
struct Remembered {
  std::string path;
  std::string material;
  std::string earlier_material;
  std::string blob_text;
  SealedLog log;
};

struct RememberedLog {
  std::mutex mutex;
  std::optional<Remembered> log;
};

// Never destroyed, like the keys: background work may outlive static objects.
RememberedLog& remembered() {
  static auto* shared = new RememberedLog;
  return *shared;
}

std::optional<SealedLog> remembered_log(const LogPlace& place, const std::string& blob_text) {
  std::lock_guard lock(remembered().mutex);
  const auto& log = remembered().log;
  if (!log || log->path != place.path || log->material != place.material ||
      log->earlier_material != place.earlier_material || log->blob_text != blob_text) {
    return std::nullopt;
  }
  return log->log;
}

void remember(const LogPlace& place, std::string blob_text, const SealedLog& log) {
  std::lock_guard lock(remembered().mutex);
  remembered().log = Remembered{place.path, place.material, place.earlier_material, std::move(blob_text), log};
}

// Which keys this process knows to be kept beside the vault (read from there, or saved there):
// the key file is written with the first record sealed under a key, and not again.
struct KeptKeys {
  std::mutex mutex;
  std::vector<std::tuple<std::string, std::string, LogSalt>> kept;  // key file, material, salt
};

KeptKeys& kept_keys() {
  static auto* shared = new KeptKeys;
  return *shared;
}

void mark_kept(const LogPlace& place, const LogSalt& salt) {
  std::lock_guard lock(kept_keys().mutex);
  auto entry = std::make_tuple(place.key_path, place.material, salt);
  if (std::find(kept_keys().kept.begin(), kept_keys().kept.end(), entry) == kept_keys().kept.end()) {
    kept_keys().kept.push_back(std::move(entry));
  }
}

bool is_kept(const LogPlace& place, const LogSalt& salt) {
  std::lock_guard lock(kept_keys().mutex);
  return std::find(kept_keys().kept.begin(), kept_keys().kept.end(),
                   std::make_tuple(place.key_path, place.material, salt)) != kept_keys().kept.end();
}

// Keeps the key a record was just sealed under beside the vault, unless it is there already. Only
// here: a process that writes no record (a start that fails) leaves no key file behind.
void keep_key_of_written_log(const LogPlace& place, const LogSalt& salt, const LogKey& key) {
  if (is_kept(place, salt)) return;
  save_log_key(place.key_path, place.material, *key);
  mark_kept(place, salt);
}

std::expected<LogKey, std::string> key_for(const LogPlace& place, const std::string& material, const LogSalt& salt,
                                           KeyUse keys) {
  if (LogKey key = held_log_key(material, salt)) return key;
  // Only the present material's key is kept: the earlier one is read once, on the way out.
  const bool present = material == place.material;
  if (present) {
    if (auto saved = read_saved_log_key(place.key_path, material); saved && saved->salt == salt) {
      mark_kept(place, salt);
      if (LogKey key = hold_log_key(material, std::move(*saved))) return key;
    }
  }
  if (keys == KeyUse::kHeldOnly) return std::unexpected(std::string(kKeyNotHeldText));
  auto key = derive_log_key(material, salt);
  if (!key) return std::unexpected(key.error().text());
  return std::move(*key);
}

SealedLog state_only(SealedLog::State state, std::string problem) {
  SealedLog log;
  log.state = state;
  log.problem = std::move(problem);
  return log;
}

SealedLog opened(std::string_view plaintext, const LogSalt& salt) {
  if (!text::is_valid_utf8(plaintext))
    return state_only(SealedLog::State::kUnopenable, std::string(platform::kNotUtf8Text));
  return SealedLog{
      SealedLog::State::kOpened, std::make_shared<const std::vector<json::Value>>(parse_log_text(plaintext)), salt, {}};
}

// The log opened with the key kept beside the vault for other material, when that key has the
// log's salt and opens it (authenticated: it is the key the log was sealed with).
std::optional<SealedLog> open_with_key_kept_elsewhere(const LogPlace& place, const vault::EncryptedBlob& blob,
                                                      const LogSalt& salt) {
  if (held_log_key(place.material, salt)) return std::nullopt;
  auto kept = read_kept_log_key(place.key_path, place.material);
  if (!kept || kept->for_material || kept->key.salt != salt) return std::nullopt;
  auto plaintext = vault::open_blob_with(kept->key, blob);
  if (!plaintext) return std::nullopt;
  SealedLog log = opened(*plaintext, salt);
  log.sealed_elsewhere = log.state == SealedLog::State::kOpened;
  return log;
}

SealedLog open_log_text(const LogPlace& place, const std::string& blob_text, KeyUse keys) {
  const auto blob = vault::blob_from_text(blob_text);
  if (!blob) return state_only(SealedLog::State::kUnopenable, blob.error());
  const auto salt = vault::blob_salt(*blob);
  if (!salt) return state_only(SealedLog::State::kUnopenable, salt.error().text());
  if (auto moved = open_with_key_kept_elsewhere(place, *blob, *salt)) return std::move(*moved);
  std::string problem;
  for (const std::string* material : {&place.material, &place.earlier_material}) {
    if (material == &place.earlier_material && place.earlier_material == place.material) break;
    const auto key = key_for(place, *material, *salt, keys);
    if (!key) return state_only(SealedLog::State::kNoKey, key.error());
    auto plaintext = vault::open_blob_with(**key, *blob);
    if (!plaintext) {
      problem = plaintext.error().text();
      continue;
    }
    return opened(*plaintext, *salt);
  }
  return state_only(SealedLog::State::kUnopenable, problem);
}

}  // namespace

LogPlace log_place(const std::string& vault_path) {
  return LogPlace{text::companion_path(vault_path, kAuditFileName), audit_key_material(vault_path),
                  earlier_audit_key_material(vault_path), text::companion_path(vault_path, kSavedKeyFileName)};
}

void forget_what_the_process_holds() {
  forget_held_log_keys();
  {
    std::lock_guard lock(kept_keys().mutex);
    kept_keys().kept.clear();
  }
  std::lock_guard lock(remembered().mutex);
  remembered().log.reset();
}

std::expected<LogKey, std::string> present_log_key(const LogPlace& place, const LogSalt& salt, KeyUse keys) {
  return key_for(place, place.material, salt, keys);
}

LogSalt new_log_salt(const LogPlace& place) {
  auto saved = read_saved_log_key(place.key_path, place.material);
  const LogSalt salt = new_log_salt(place.material, saved ? std::optional<LogSalt>(saved->salt) : std::nullopt);
  if (saved && saved->salt == salt) {
    mark_kept(place, salt);
    (void)hold_log_key(place.material, std::move(*saved));
  }
  return salt;
}

SealedLog read_sealed_log(const LogPlace& place, KeyUse keys) {
  auto text = platform::read_file(place.path, kMaxAuditLogFileBytes);
  if (!text) {
    switch (text.error().kind) {
      case platform::ReadFailure::Kind::kMissing: return state_only(SealedLog::State::kMissing, text.error().text);
      case platform::ReadFailure::Kind::kNotRegular: return state_only(SealedLog::State::kNotAFile, text.error().text);
      case platform::ReadFailure::Kind::kNotUtf8: return state_only(SealedLog::State::kUnopenable, text.error().text);
      case platform::ReadFailure::Kind::kSystem:
      case platform::ReadFailure::Kind::kTooLarge:
      case platform::ReadFailure::Kind::kNotOurs: break;
    }
    return state_only(SealedLog::State::kUnreadable, text.error().text);
  }
  if (auto known = remembered_log(place, *text)) return std::move(*known);
  SealedLog log = open_log_text(place, *text, keys);
  if (log.state == SealedLog::State::kOpened || log.state == SealedLog::State::kUnopenable) {
    remember(place, std::move(*text), log);
  }
  return log;
}

std::expected<void, std::string> write_sealed_log(const LogPlace& place, std::vector<json::Value> records,
                                                  const LogSalt& salt, KeyUse keys) {
  const std::string text = log_text(records);
  return write_sealed_log(place, std::move(records), text, salt, keys);
}

std::expected<void, std::string> write_sealed_log(const LogPlace& place, std::vector<json::Value> records,
                                                  const std::string& text, const LogSalt& salt, KeyUse keys) {
  const auto key = key_for(place, place.material, salt, keys);
  if (!key) return std::unexpected(key.error());
  const auto blob = vault::seal_blob_with(**key, text);
  if (!blob) return std::unexpected(blob.error().text());
  std::string blob_text = vault::blob_to_text(*blob);
  if (auto written = platform::write_file_atomic(place.path, blob_text); !written) return written;
  keep_key_of_written_log(place, salt, *key);
  remember(
      place, std::move(blob_text),
      SealedLog{
          SealedLog::State::kOpened, std::make_shared<const std::vector<json::Value>>(std::move(records)), salt, {}});
  return {};
}

}  // namespace kestrune::audit
