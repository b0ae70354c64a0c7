#include "audit/sealed_log.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "audit/log_format.hpp"
#include "audit/retention.hpp"
#include "audit/saved_key.hpp"
#include "platform/files.hpp"
#include "text/paths.hpp"
#include "text/utf8.hpp"

namespace kestrune::audit {
namespace {

// The blob's first bytes, which hold its format tag, its salt and its nonce: a write of its own.
constexpr std::size_t kHeadBytes = 128;

// The log as this process last read or wrote it: opened, or found unopenable. Opening a blob is a
// pure function of its exact text and the key materials tried, so a file that is still the one
// read (its identity and first bytes) under equal materials holds the same records.
struct Held {
  std::string path;
  std::string material;
  std::string earlier_material;
  platform::KnownFile file;
  SealedLog log;  // kOpened or kUnopenable
  LogRecords records;
};

struct HeldLog {
  std::mutex mutex;
  std::optional<Held> held;
  std::uint64_t readings = 0;
};

// Never destroyed, like the keys: background work may outlive static objects.
HeldLog& held_log() {
  static auto* shared = new HeldLog;
  return *shared;
}

// Called with the mutex held.
bool holds(const HeldLog& shared, const LogPlace& place) {
  return shared.held && shared.held->path == place.path && shared.held->material == place.material &&
         shared.held->earlier_material == place.earlier_material;
}

platform::KnownFile known_file(const std::string& blob_text, const platform::FileIdentity& identity) {
  return platform::KnownFile{identity, blob_text.substr(0, kHeadBytes)};
}

// Called with the mutex held: `log` with `records`, read or written from `file`, is what the
// process holds now. Returns the log with the number of its reading.
SealedLog hold(HeldLog& shared, const LogPlace& place, platform::KnownFile file, SealedLog log, LogRecords records) {
  log.reading = ++shared.readings;
  shared.held = Held{place.path, place.material, place.earlier_material, std::move(file), log, std::move(records)};
  return log;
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

// A blob opened: its plaintext, or the state that says why it is not a log.
struct Opened {
  SealedLog log;
  std::string plaintext;  // kOpened
};

Opened not_opened(SealedLog::State state, std::string problem) {
  return Opened{state_only(state, std::move(problem)), {}};
}

Opened opened(std::string plaintext, const LogSalt& salt) {
  if (!text::is_valid_utf8(plaintext))
    return not_opened(SealedLog::State::kUnopenable, std::string(platform::kNotUtf8Text));
  return {SealedLog{SealedLog::State::kOpened, salt, {}}, std::move(plaintext)};
}

// The log opened with the key kept beside the vault for other material, when that key has the
// log's salt and opens it (authenticated: it is the key the log was sealed with).
std::optional<Opened> open_with_key_kept_elsewhere(const LogPlace& place, const vault::EncryptedBlob& blob,
                                                   const LogSalt& salt) {
  if (held_log_key(place.material, salt)) return std::nullopt;
  auto kept = read_kept_log_key(place.key_path, place.material);
  if (!kept || kept->for_material || kept->key.salt != salt) return std::nullopt;
  auto plaintext = vault::open_blob_with(kept->key, blob);
  if (!plaintext) return std::nullopt;
  Opened log = opened(std::move(*plaintext), salt);
  log.log.sealed_elsewhere = log.log.state == SealedLog::State::kOpened;
  return log;
}

Opened open_log_text(const LogPlace& place, const std::string& blob_text, KeyUse keys) {
  const auto blob = vault::blob_from_text(blob_text);
  if (!blob) return not_opened(SealedLog::State::kUnopenable, blob.error());
  const auto salt = vault::blob_salt(*blob);
  if (!salt) return not_opened(SealedLog::State::kUnopenable, salt.error().text());
  if (auto moved = open_with_key_kept_elsewhere(place, *blob, *salt)) return std::move(*moved);
  std::string problem;
  for (const std::string* material : {&place.material, &place.earlier_material}) {
    if (material == &place.earlier_material && place.earlier_material == place.material) break;
    const auto key = key_for(place, *material, *salt, keys);
    if (!key) return not_opened(SealedLog::State::kNoKey, key.error());
    auto plaintext = vault::open_blob_with(**key, *blob);
    if (!plaintext) {
      problem = plaintext.error().text();
      continue;
    }
    return opened(std::move(*plaintext), *salt);
  }
  return not_opened(SealedLog::State::kUnopenable, problem);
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
  std::lock_guard lock(held_log().mutex);
  held_log().held.reset();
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

SealedLog read_sealed_log(const LogPlace& place, KeyUse keys, Look look) {
  auto& shared = held_log();
  std::optional<platform::KnownFile> known;
  {
    std::lock_guard lock(shared.mutex);
    if (holds(shared, place)) {
      known = shared.held->file;
      if (look == Look::kIdentity && platform::file_identity(place.path) == known->identity) return shared.held->log;
    }
  }
  auto read = platform::read_file_unless_known(place.path, known, kMaxAuditLogFileBytes);
  if (!read) {
    switch (read.error().kind) {
      case platform::ReadFailure::Kind::kMissing: return state_only(SealedLog::State::kMissing, read.error().text);
      case platform::ReadFailure::Kind::kNotRegular: return state_only(SealedLog::State::kNotAFile, read.error().text);
      case platform::ReadFailure::Kind::kNotUtf8: return state_only(SealedLog::State::kUnopenable, read.error().text);
      case platform::ReadFailure::Kind::kSystem:
      case platform::ReadFailure::Kind::kTooLarge:
      case platform::ReadFailure::Kind::kNotOurs: break;
    }
    return state_only(SealedLog::State::kUnreadable, read.error().text);
  }
  if (!read->has_value()) {
    std::lock_guard lock(shared.mutex);
    // Held by another thread's reading meanwhile, of this file or a newer one: read again.
    if (holds(shared, place) && shared.held->file.identity == known->identity &&
        shared.held->file.head == known->head) {
      return shared.held->log;
    }
    return read_sealed_log(place, keys, Look::kOpen);
  }
  platform::IdentifiedText& file = **read;
  Opened log = open_log_text(place, file.text, keys);
  if (log.log.state != SealedLog::State::kOpened && log.log.state != SealedLog::State::kUnopenable) return log.log;
  std::lock_guard lock(shared.mutex);
  LogRecords records =
      log.log.state == SealedLog::State::kOpened
          ? LogRecords::read(std::move(log.plaintext), holds(shared, place) ? &shared.held->records : nullptr)
          : LogRecords();
  return hold(shared, place, known_file(file.text, file.identity), log.log, std::move(records));
}

bool holds_opened_log(const LogPlace& place) {
  auto& shared = held_log();
  std::lock_guard lock(shared.mutex);
  return holds(shared, place) && shared.held->log.state == SealedLog::State::kOpened &&
         !shared.held->log.sealed_elsewhere;
}

bool use_held_records(const LogPlace& place, const std::function<void(const LogRecords&)>& use) {
  auto& shared = held_log();
  std::lock_guard lock(shared.mutex);
  if (!holds(shared, place) || shared.held->log.state != SealedLog::State::kOpened) return false;
  use(shared.held->records);
  return true;
}

namespace {

// Called with the mutex held: seals `records`, replaces the file, and holds them.
std::expected<void, std::string> seal_and_hold(HeldLog& shared, const LogPlace& place, LogRecords records,
                                               const LogSalt& salt, const LogKey& key) {
  auto blob_text = vault::seal_blob_text_with(*key, records.text());
  if (!blob_text) return std::unexpected(blob_text.error().text());
  auto written = platform::write_file_atomic_identified(place.path, *blob_text);
  if (!written) return std::unexpected(std::move(written.error()));
  keep_key_of_written_log(place, salt, key);
  hold(shared, place, known_file(*blob_text, *written), SealedLog{SealedLog::State::kOpened, salt, {}},
       std::move(records));
  return {};
}

}  // namespace

std::expected<void, std::string> write_sealed_log(const LogPlace& place, LogRecords records, const LogSalt& salt,
                                                  KeyUse keys) {
  const auto key = key_for(place, place.material, salt, keys);
  if (!key) return std::unexpected(key.error());
  auto& shared = held_log();
  std::lock_guard lock(shared.mutex);
  return seal_and_hold(shared, place, std::move(records), salt, *key);
}

std::expected<void, std::string> change_sealed_log(const LogPlace& place, std::uint64_t reading, const LogSalt& salt,
                                                   KeyUse keys, const std::function<void(LogRecords&)>& change) {
  const auto key = key_for(place, place.material, salt, keys);
  if (!key) return std::unexpected(key.error());
  auto& shared = held_log();
  std::lock_guard lock(shared.mutex);
  if (!holds(shared, place) || shared.held->log.reading != reading) {
    return std::unexpected(std::string(kReadingReplacedText));
  }
  // Changed where it is held, not copied: a full log is megabytes. Whatever happens next, what is
  // held must be what the file holds, so a failed write lets go of it.
  LogRecords records = std::move(shared.held->records);
  shared.held.reset();
  change(records);
  return seal_and_hold(shared, place, std::move(records), salt, *key);
}

}  // namespace kestrune::audit
