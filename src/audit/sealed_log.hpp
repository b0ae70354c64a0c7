// The encrypted log file: opening it and sealing it so that a process derives a log's key once.
// - Every key met is kept (log_keys.hpp), per key material and salt.
// - A writer keeps the salt of the log it read, with a fresh nonce every time; a new log gets the
//   process's one salt for new logs. So the server and the console, taking turns on one log,
//   derive once each, at their first read.
// - The exact bytes of the log last read or written are remembered with their records, so that
//   the same bytes read again cost no decryption either.
// - The key of the present material that a log was written under is kept beside the vault
//   (saved_key.hpp), so the next process to open the log derives nothing. It is written with the
//   log, never before: a process that records nothing leaves no key file.
// - A log is never parsed while the folder's lock is held, nor read past kMaxAuditLogFileBytes
//   (read_sealed_log).
// Reading tries the present key material first, then the earlier form (earlier_audit_key_material),
// so logs written before it keep opening; every write seals under the present one. Before either
// is derived, a key kept beside the vault for other material is tried on the log (a folder moved or
// copied elsewhere keeps its trail; only the user's own key file is ever read).
#pragma once
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "audit/log_keys.hpp"
#include "json/value.hpp"

namespace kestrune::audit {

// Where a vault's log is and the key materials it may be sealed under, worked out once per use.
struct LogPlace {
  std::string path;              // the encrypted log
  std::string material;          // audit_key_material: what it is sealed under from now on
  std::string earlier_material;  // earlier_audit_key_material: also tried when reading
  std::string key_path;          // the present material's key kept beside the vault (saved_key.hpp)
};
LogPlace log_place(const std::string& vault_path);

enum class KeyUse {
  kDeriveAsNeeded,  // derives what is missing: never while holding the folder's lock
  kHeldOnly,        // uses only the keys held (or kept beside the vault), never derives: under the lock
};

// A log's records, shared between every reader and what the process remembers: a full log is
// thousands of records, too many to copy on every request.
using SharedRecords = std::shared_ptr<const std::vector<json::Value>>;

struct SealedLog {
  enum class State {
    kMissing,     // no file there
    kOpened,      // `records`, sealed under `salt`
    kUnopenable,  // no blob, or no key material opens it; `problem` says why
    kUnreadable,  // the file cannot be read; `problem` is the system's text
    kNotAFile,    // a folder, device or pipe in the log's place: no history of ours
    kNoKey,       // a key it needs is not held (kHeldOnly) or could not be derived (`problem`)
  };
  State state = State::kMissing;
  SharedRecords records;  // kOpened: never null
  LogSalt salt{};
  std::string problem;
  // kOpened with the key kept beside the vault for other material (the folder was moved or
  // copied): the next write seals it under the present material, which must be derived for `salt`.
  bool sealed_elsewhere = false;
};

// Reads at most kMaxAuditLogFileBytes: a larger file is kUnreadable, never read whole. With
// kHeldOnly a log sealed under a salt whose key is not held is kNoKey: its key is derived outside
// the folder's lock. A log that another process rewrote under a key that is held is read here, under
// the lock: letting it go to read it again outside gave a process among many writers no end of
// tries, each finding the log rewritten once more by the time it had the lock.
SealedLog read_sealed_log(const LogPlace& place, KeyUse keys);

// The key of the present material under `salt`: the one held, else the one kept beside the vault,
// else (kDeriveAsNeeded) derived here (kept there once a log is written under it). Fails with the
// VaultError text, or kKeyNotHeldText (kHeldOnly).
std::expected<LogKey, std::string> present_log_key(const LogPlace& place, const LogSalt& salt, KeyUse keys);

// The salt of a log this process starts (new_log_salt): the kept key's, when there is one, so
// that a log started again after one was moved aside needs no derivation either.
LogSalt new_log_salt(const LogPlace& place);

// Forgets the log last read or written and every key held (forget_held_log_keys), as a process
// that has just started: for the tests.
void forget_what_the_process_holds();

// The text of a write that needs a key the process does not hold.
inline constexpr std::string_view kKeyNotHeldText = "the audit log's key is not derived yet";

// Seals the records' log text under (place.material, salt) with a fresh nonce and replaces the
// file whole; the records are then what the process remembers. Fails with the VaultError text,
// kKeyNotHeldText (kHeldOnly), or the system's text alone when the file cannot be written.
std::expected<void, std::string> write_sealed_log(const LogPlace& place, std::vector<json::Value> records,
                                                  const LogSalt& salt, KeyUse keys);
// The same with the records' log_text made already.
std::expected<void, std::string> write_sealed_log(const LogPlace& place, std::vector<json::Value> records,
                                                  const std::string& text, const LogSalt& salt, KeyUse keys);

}  // namespace kestrune::audit
