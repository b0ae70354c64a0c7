// The audit log: one record per answer given to an agent and per decision of the human, kept
// encrypted beside the vault under a key bound to the user, the computer and the vault, bounded as
// retention.hpp says.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "audit/log_format.hpp"
#include "audit/retention.hpp"
#include "json/value.hpp"

namespace kestrune::audit {

// A record keeps at most this many bytes of a secret's name: longer ones cannot be anything an
// agent may ask for, and kept whole they would let one agent grow the log without bound.
inline constexpr std::size_t kMaxRecordedNameBytes = 1024;

// {"agent", "result", "secret", "tool", "ts"}; `ts` is the current UTC time. `secret` is
// cut to its first kMaxRecordedNameBytes (at a character boundary).
json::Value audit_record(std::string_view agent, std::string_view tool, std::string_view secret,
                         std::string_view result);

// The records of the encrypted log, or else of the legacy plain log, which is then migrated into
// the encrypted one and deleted. Never fails: every problem reads as fewer records, silently.
std::vector<json::Value> load_audit(const std::string& vault_path);

// How many of the newest `window` records that load_audit would read are calls of `agent` that a
// daily count on `date` counts (retention.hpp's counted_agent): what the daily limit asks on every
// request. Counted from what the process holds of the log while its file's identity is unchanged
// (platform::FileIdentity, no open), so only a log another process wrote is read.
std::uint64_t count_logged_calls(const std::string& vault_path, std::string_view agent, std::string_view date,
                                 std::size_t window);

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

// Replaces the encrypted log with `records`, under the folder's lock (derivation before it).
std::expected<void, std::string> write_audit(const std::string& vault_path, const std::vector<json::Value>& records);

// Where append_audit moves a log it cannot open, at `unix_time`, instead of writing over it:
// "{log}.unreadable-{unix time}", or, when that name is taken, "{log}.unreadable-{unix time}-{n}"
// with n from 01 to 99. A move never replaces a file.
std::string unreadable_log_path(const std::string& vault_path, std::uint64_t unix_time, unsigned taken = 0);

// The logs append_audit has moved aside beside this vault, oldest first.
std::vector<std::string> moved_aside_logs(const std::string& vault_path);

// Appends `records` in one write, then trims the log with trim_to_window. Every key is derived
// before the folder's lock is taken, never while holding it: a log rewritten by another process
// under a salt this one has no key for yet is let go, its key derived, and tried again (a few
// times). A log there that cannot be read or opened (whatever the reason, other than there being
// no file) is moved aside first, under a name of its own, and a new one started; when it cannot be
// moved the append fails and nothing is written. A folder, pipe or device in the log's place holds
// no history and is written over like a missing log (a folder makes the write fail). Fails, having written nothing,
// with kFilesLockedText when the lock cannot be had in time, or with the reason the log could not be written.
std::expected<void, std::string> append_audit_records(const std::string& vault_path,
                                                      const std::vector<json::Value>& records);

// append_audit_records of one record.
std::expected<void, std::string> append_audit(const std::string& vault_path, const json::Value& record);

// The error of every change beside the vault that could not get the folder's lock in time.
inline constexpr std::string_view kFilesLockedText = "the vault's policy files are locked by another process";

// Text of a failed audit write where it matters: before a value is handed out.
inline constexpr std::string_view kAuditWriteFailedPrefix = "audit log cannot be written: ";

// Appends a get_secret record. A refusal is answered whether or not this succeeds; a value is
// handed out only when it did.
std::expected<void, std::string> record_get_secret_audit(const std::string& vault_path, std::string_view agent,
                                                         std::string_view secret, std::string_view result);

// The human's decisions, so the log shows who was granted what and when: tool "approve", "deny"
// or "revoke", the agent and secret concerned, result "ok". No daily limit counts them.
inline constexpr std::string_view kApproveTool = "approve";
inline constexpr std::string_view kDenyTool = "deny";
inline constexpr std::string_view kRevokeTool = "revoke";
inline constexpr std::string_view kDecisionResult = "ok";
// The result of an approval the lease limit refused (max_leases_per_secret live grants already).
inline constexpr std::string_view kLeaseLimitResult = "lease_limit";

// One record of the human's decision on each of `decided` (requests approved or denied, grants
// revoked: anything with `agent` and `secret`), all in one write.
template <typename Decided>
std::expected<void, std::string> record_human_decisions(const std::string& vault_path, std::string_view tool,
                                                        const std::vector<Decided>& decided) {
  std::vector<json::Value> records;
  for (const Decided& one : decided) records.push_back(audit_record(one.agent, tool, one.secret, kDecisionResult));
  return append_audit_records(vault_path, records);
}

// What the console says when a decision was made but its record could not be written.
std::string unrecorded_decision_text(std::string_view error);

}  // namespace kestrune::audit
