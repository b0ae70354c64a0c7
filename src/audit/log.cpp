#include "audit/log.hpp"

#include <functional>

#include "audit/sealed_log.hpp"
#include "audit/timestamp.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/files_lock.hpp"
#include "text/paths.hpp"
#include "text/utf8.hpp"

namespace kestrune::audit {
namespace {

// Another process may rewrite the log under a new salt between this one's derivation and its
// lock; each time, the key is derived again outside the lock. Only a log being started afresh
// over and over gets past this.
constexpr int kKeyAttempts = 4;
constexpr std::string_view kKeyKeptChangingText = "the audit log was sealed under a new key on every attempt";

// Moved-aside names per second; past this, the move is refused rather than replacing anything.
constexpr unsigned kMaxMovesPerSecond = 99;
constexpr std::string_view kNoFreeNameText = "no free name to move it to";

std::string legacy_log_path(const std::string& vault_path) {
  return text::companion_path(vault_path, kLegacyAuditFileName);
}

// Bounded like the encrypted log: a larger one is not ours to migrate and reads as empty.
LogRecords read_legacy_log(const std::string& vault_path) {
  return LogRecords::read(
      platform::read_file(legacy_log_path(vault_path), kMaxAuditLogFileBytes).value_or(std::string()));
}

std::string today() { return utc_date_at(platform::unix_now()); }

// Every change of the log happens under the lock that the policy stores use too (the one lock of
// the files beside the vault), so two processes appending at once both keep their record.
platform::FilesLock lock_log(const std::string& vault_path) { return platform::FilesLock(vault_path); }

// A log that is there but cannot be read or opened (written by another user, on another computer,
// made unreadable by its mode, damaged) is history the next write would destroy: it is moved aside
// and kept, under a name no other file has.
std::expected<void, std::string> move_log_aside(const LogPlace& place, const std::string& vault_path,
                                                const std::string& problem) {
  const auto refused = [&](std::string_view why) {
    return std::unexpected(place.path + " cannot be opened (" + problem + ") nor moved aside: " + std::string(why));
  };
  const std::uint64_t now = platform::unix_now();
  for (unsigned taken = 0; taken <= kMaxMovesPerSecond; ++taken) {
    auto moved = platform::rename_without_replacing(place.path, unreadable_log_path(vault_path, now, taken));
    if (!moved) return refused(moved.error());
    if (*moved) return {};
  }
  return refused(kNoFreeNameText);
}

using Change = std::function<void(LogRecords&)>;

// The one way the log changes. The keys are derived first, outside the lock; under it the log is
// read again with the keys held, changed by `change` (when given) and sealed under its own salt.
// A log that cannot be read or opened is moved aside first; a missing one starts from the legacy
// log, which is deleted once its records are sealed. Without `change`, only a legacy log is
// written (migrated). Whatever is written keeps to kMaxAuditLogTextBytes.
std::expected<void, std::string> rewrite_log(const std::string& vault_path, const Change& change) {
  const LogPlace place = log_place(vault_path);
  const auto changed = [&](LogRecords& records) {
    if (change) change(records);
    records.bound_text(today(), kMaxAuditLogTextBytes);
  };
  for (int attempt = 0; attempt < kKeyAttempts; ++attempt) {
    // Outside the lock: no other process waits while this one runs Argon2id. A log the process
    // holds opened needs no key it lacks unless it was sealed afresh since, which the read under
    // the lock finds (and this loop then derives its key here), so it is not looked at here.
    const SealedLog before = holds_opened_log(place) && attempt == 0
                                 ? SealedLog{SealedLog::State::kOpened, {}, {}}
                                 : read_sealed_log(place, KeyUse::kDeriveAsNeeded, Look::kIdentity);
    if (before.state == SealedLog::State::kNoKey) return std::unexpected(before.problem);
    if (before.state != SealedLog::State::kOpened) {
      if (auto key = present_log_key(place, new_log_salt(place), KeyUse::kDeriveAsNeeded); !key)
        return std::unexpected(key.error());
    } else if (before.sealed_elsewhere) {
      // Opened with the key kept for the folder's earlier place: sealed again under this one's.
      if (auto key = present_log_key(place, before.salt, KeyUse::kDeriveAsNeeded); !key)
        return std::unexpected(key.error());
    }

    const auto lock = lock_log(vault_path);
    if (lock.timed_out()) return std::unexpected(std::string(kFilesLockedText));
    const SealedLog log = read_sealed_log(place, KeyUse::kHeldOnly);
    switch (log.state) {
      case SealedLog::State::kNoKey: continue;  // sealed afresh since: its key is derived outside the lock
      case SealedLog::State::kOpened: {
        if (!change) return {};
        // Opened with a key kept for the folder's earlier place since: this one's is derived outside.
        if (log.sealed_elsewhere && !held_log_key(place.material, log.salt)) continue;
        auto written = change_sealed_log(place, log.reading, log.salt, KeyUse::kHeldOnly, changed);
        // Read again by another thread of this process meanwhile (its first look at the log).
        if (!written && written.error() == kReadingReplacedText) continue;
        return written;
      }
      case SealedLog::State::kUnopenable:
      case SealedLog::State::kUnreadable:
      case SealedLog::State::kMissing:
      case SealedLog::State::kNotAFile: {  // no history: the write replaces it, or fails on a folder
        const LogSalt salt = new_log_salt(place);
        if (!held_log_key(place.material, salt)) continue;
        LogRecords records = read_legacy_log(vault_path);
        const bool from_legacy = !records.empty();
        if (!change && !from_legacy) return {};
        if (log.state == SealedLog::State::kUnopenable || log.state == SealedLog::State::kUnreadable) {
          if (auto moved = move_log_aside(place, vault_path, log.problem); !moved)
            return std::unexpected(moved.error());
        }
        changed(records);
        if (auto written = write_sealed_log(place, std::move(records), salt, KeyUse::kHeldOnly); !written) {
          return std::unexpected(written.error());
        }
        // The legacy file held the only copy of its records until now.
        if (from_legacy) (void)platform::remove_file(legacy_log_path(vault_path));
        return {};
      }
    }
  }
  return std::unexpected(std::string(kKeyKeptChangingText));
}

// Calls `use` with the log's records as load_audit reads them: the encrypted log's (through
// what the process holds of it), else the legacy log's, migrated first when it has records.
void use_records(const std::string& vault_path, Look look, const std::function<void(const LogRecords&)>& use) {
  const LogPlace place = log_place(vault_path);
  if (read_sealed_log(place, KeyUse::kDeriveAsNeeded, look).state == SealedLog::State::kOpened &&
      use_held_records(place, use)) {
    return;
  }
  const LogRecords legacy = read_legacy_log(vault_path);
  if (legacy.empty()) return use(legacy);
  // Migrating changes the log, so it runs as every change does; when it cannot, the records are
  // read all the same and migrated another time.
  if (rewrite_log(vault_path, nullptr) &&
      read_sealed_log(place, KeyUse::kDeriveAsNeeded).state == SealedLog::State::kOpened &&
      use_held_records(place, use)) {
    return;
  }
  use(legacy);
}

// "{log}.unreadable-", which every moved-aside log's name starts with.
std::string unreadable_log_prefix(const std::string& vault_path) {
  return text::companion_path(vault_path, kAuditFileName) + ".unreadable-";
}

}  // namespace

std::string unreadable_log_path(const std::string& vault_path, std::uint64_t unix_time, unsigned taken) {
  std::string path = unreadable_log_prefix(vault_path) + std::to_string(unix_time);
  if (taken > 0) {
    path += taken < 10 ? "-0" : "-";
    path += std::to_string(taken);
  }
  return path;
}

std::vector<std::string> moved_aside_logs(const std::string& vault_path) {
  // Same-length decimal times sort by byte order, which is what the next few centuries give; the
  // numbered names of one second sort after its first.
  return platform::paths_starting_with(unreadable_log_prefix(vault_path));
}

json::Value audit_record(std::string_view agent, std::string_view tool, std::string_view secret,
                         std::string_view result) {
  json::Value record = json::Value::object();
  record["agent"] = agent;
  record["result"] = result;
  record["secret"] = text::utf8_prefix(secret, kMaxRecordedNameBytes);
  record["tool"] = tool;
  record["ts"] = utc_timestamp();
  return record;
}

std::vector<json::Value> load_audit(const std::string& vault_path) {
  std::vector<json::Value> records;
  use_records(vault_path, Look::kOpen, [&records](const LogRecords& log) { records = log.values(); });
  return records;
}

std::uint64_t count_logged_calls(const std::string& vault_path, std::string_view agent, std::string_view date,
                                 std::size_t window) {
  std::uint64_t count = 0;
  use_records(vault_path, Look::kIdentity, [&](const LogRecords& log) { count = log.count(agent, date, window); });
  return count;
}

AuditHistory read_audit_history(const std::string& vault_path) {
  AuditHistory history;
  const LogPlace place = log_place(vault_path);
  const SealedLog log = read_sealed_log(place, KeyUse::kDeriveAsNeeded);
  if (log.state == SealedLog::State::kOpened) {
    use_held_records(place, [&history](const LogRecords& records) { history.records = records.values(); });
  } else if (log.state != SealedLog::State::kMissing) {
    history.state = AuditHistory::State::kUnopenable;
    history.file = place.path;
    return history;
  } else {
    history.records = load_audit(vault_path);
  }
  history.state = history.records.empty() ? AuditHistory::State::kNoLog : AuditHistory::State::kRecords;
  return history;
}

std::expected<void, std::string> write_audit(const std::string& vault_path, const std::vector<json::Value>& records) {
  const LogPlace place = log_place(vault_path);
  const LogSalt salt = new_log_salt(place);
  if (auto key = present_log_key(place, salt, KeyUse::kDeriveAsNeeded); !key) return std::unexpected(key.error());
  const auto lock = lock_log(vault_path);
  if (lock.timed_out()) return std::unexpected(std::string(kFilesLockedText));
  return write_sealed_log(place, LogRecords::of(records), salt, KeyUse::kHeldOnly);
}

std::expected<void, std::string> append_audit_records(const std::string& vault_path,
                                                      const std::vector<json::Value>& records) {
  return rewrite_log(vault_path, [&records](LogRecords& log) {
    log.append(records);
    log.trim_to_window(today());
  });
}

std::expected<void, std::string> append_audit(const std::string& vault_path, const json::Value& record) {
  return append_audit_records(vault_path, {record});
}

std::expected<void, std::string> record_get_secret_audit(const std::string& vault_path, std::string_view agent,
                                                         std::string_view secret, std::string_view result) {
  return append_audit(vault_path, audit_record(agent, "get_secret", secret, result));
}

std::string unrecorded_decision_text(std::string_view error) {
  return "warning: the decision is made but not in the audit log: " + std::string(kAuditWriteFailedPrefix) +
         std::string(error);
}

}  // namespace kestrune::audit
