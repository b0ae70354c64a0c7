// The audit log: one record per answer given to an agent, kept encrypted beside the vault under a
// key bound to the user, the computer and the vault path, bounded to the newest 5000 records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace kestrune::audit {

inline constexpr const char* kAuditFileName = "agents-audit.enc";
inline constexpr const char* kLegacyAuditFileName = "agents-audit.jsonl";
inline constexpr std::size_t kMaxAuditRecords = 5000;

// A record keeps at most this many bytes of a secret's name: longer ones cannot be anything an
// agent may ask for, and kept whole they would let one agent grow the log without bound.
inline constexpr std::size_t kMaxRecordedNameBytes = 1024;

// {"agent", "result", "secret", "tool", "ts"}; `ts` is the current UTC time. `secret` is
// cut to its first kMaxRecordedNameBytes (at a character boundary).
json::Value audit_record(std::string_view agent, std::string_view tool, std::string_view secret,
                         std::string_view result);

// "kestrune-audit-v1|{USERNAME}|{COMPUTERNAME}|{vault path}", "unknown" for a variable that is
// unset or not UTF-8, the path's ill-formed bytes as U+FFFD.
std::string audit_key_material(const std::string& vault_path);

// The records of a log text in order: one JSON value per line; lines that do not parse (blank
// ones included) are skipped; values are not validated further.
std::vector<json::Value> parse_log_text(std::string_view text);

// Each record as compact JSON (keys in ascending order) followed by a line feed.
std::string log_text(const std::vector<json::Value>& records);

// The records of the encrypted log, or else of the legacy plain log, which is then migrated into
// the encrypted one and deleted. Never fails: every problem reads as fewer records, silently.
std::vector<json::Value> load_audit(const std::string& vault_path);

// The log as the human's audit view reads it.
struct AuditHistory {
  enum class State {
    kNoLog,       // neither file holds a record
    kRecords,     // `records`, oldest first
    kUnopenable,  // `file` exists but cannot be opened under this user, computer and vault path
  };
  State state = State::kNoLog;
  std::vector<json::Value> records;
  std::string file;
};

// The records as load_audit reads them (a legacy log is migrated as usual), except that an
// encrypted log that exists but cannot be opened is reported instead of read as empty (an empty
// history would mislead) and is left as it is.
AuditHistory read_audit_history(const std::string& vault_path);

// Replaces the encrypted log with `records`.
std::expected<void, std::string> write_audit(const std::string& vault_path, const std::vector<json::Value>& records);

// Cuts `records` (oldest first) to the newest 5000, dropping first the oldest records that the
// daily limit does not count on `today` ("YYYY-MM-DD"): other tools and other days. Today's
// get_secret records go last.
void trim_to_window(std::vector<json::Value>& records, std::string_view today);

// Where append_audit moves a log it cannot open, at `unix_time`, instead of writing over it:
// "{log}.unreadable-{unix time}".
std::string unreadable_log_path(const std::string& vault_path, std::uint64_t unix_time);

// The logs append_audit has moved aside beside this vault, oldest first.
std::vector<std::string> moved_aside_logs(const std::string& vault_path);

// Appends `record`, then trims the log with trim_to_window. A log that exists as a regular file
// but cannot be opened is moved to unreadable_log_path first and a new one started. Fails with kFilesLockedText when the
// folder's lock cannot be had in time.
std::expected<void, std::string> append_audit(const std::string& vault_path, const json::Value& record);

// The error of every change beside the vault that could not get the folder's lock in time.
inline constexpr std::string_view kFilesLockedText = "the vault's policy files are locked by another process";

// Text of a failed audit write where it matters: before a value is handed out.
inline constexpr std::string_view kAuditWriteFailedPrefix = "audit log cannot be written: ";

// Appends a get_secret record. A refusal is answered whether or not this succeeds; a value is
// handed out only when it did.
std::expected<void, std::string> record_get_secret_audit(const std::string& vault_path, std::string_view agent, std::string_view secret,
                             std::string_view result);

}  // namespace kestrune::audit
