// The encrypted log file: opening it and sealing it so that a process derives a log's key once.
// - Every key met is kept (log_keys.hpp), per key material and salt.
// - A writer keeps the salt of the log it read, with a fresh nonce every time; a new log gets the
//   process's one salt for new logs. So the server and the console, taking turns on one log,
//   derive once each, at their first read.
// - The records of the log last read or written are held with the identity of its file and its
//   first bytes, so that a file not changed since costs no read, and one another process extended
//   no more than the decryption and the parse of what it added (log_records.hpp).
// - The key of the present material that a log was written under is kept beside the vault
//   (saved_key.hpp), so the next process to open the log derives nothing. It is written with the
//   log, never before: a process that records nothing leaves no key file.
// - A log is never decrypted while the folder's lock is held unless its key is held, nor read past
//   kMaxAuditLogFileBytes (read_sealed_log).
// Reading tries the present key material first, then the earlier form (earlier_audit_key_material),
// so logs written before it keep opening; every write seals under the present one. Before either
// is derived, a key kept beside the vault for other material is tried on the log (a folder moved or
// copied elsewhere keeps its trail; only the user's own key file is ever read).
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "audit/log_keys.hpp"
#include "audit/log_records.hpp"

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

// How read_sealed_log tells whether the file is still the one the process last read or wrote.
enum class Look {
  kOpen,      // opens it and compares its identity and first bytes (which hold the blob's nonce)
  kIdentity,  // its identity alone, without opening it: for a count, which a file replaced by
              // another that came back under the same identity (rare, see read_file_unless_known)
              // only leaves a few records short; never before the log is changed
};

struct SealedLog {
  enum class State {
    kMissing,     // no file there
    kOpened,      // sealed under `salt`; its records are held (use_held_records)
    kUnopenable,  // no blob, or no key material opens it; `problem` says why
    kUnreadable,  // the file cannot be read; `problem` is the system's text
    kNotAFile,    // a folder, device or pipe in the log's place: no history of ours
    kNoKey,       // a key it needs is not held (kHeldOnly) or could not be derived (`problem`)
  };
  State state = State::kMissing;
  LogSalt salt{};
  std::string problem;
  // kOpened with the key kept beside the vault for other material (the folder was moved or
  // copied): the next write seals it under the present material, which must be derived for `salt`.
  bool sealed_elsewhere = false;
  // kOpened: which reading of the file the process holds the records of (change_sealed_log).
  std::uint64_t reading = 0;
};

// The log as it is now, its records held from here on. A file that is still the one the process
// last read or wrote (by `look`) is not read again; one that another process extended is decrypted
// and only its new records parsed. Reads at most kMaxAuditLogFileBytes: a larger file is
// kUnreadable, never read whole. With kHeldOnly a log sealed under a salt whose key is not held is
// kNoKey: its key is derived outside the folder's lock. A log that another process rewrote under a
// key that is held is read here, under the lock: letting it go to read it again outside gave a
// process among many writers no end of tries, each finding the log rewritten once more by the time
// it had the lock.
SealedLog read_sealed_log(const LogPlace& place, KeyUse keys, Look look = Look::kOpen);

// True iff the process holds the log at `place` opened under the present material's key.
bool holds_opened_log(const LogPlace& place);

// Calls `use` with the records the process holds of the log at `place` (as the last
// read_sealed_log that opened it, or the last write, left them). False, without calling it, when
// it holds none.
bool use_held_records(const LogPlace& place, const std::function<void(const LogRecords&)>& use);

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

// The text of change_sealed_log when the process holds another reading of the log than the one
// it was to change: read the log again.
inline constexpr std::string_view kReadingReplacedText = "the audit log was read again meanwhile";

// Seals `records`' text under (place.material, salt) with a fresh nonce and replaces the file
// whole; the records are then what the process holds. Fails with the VaultError text,
// kKeyNotHeldText (kHeldOnly), or the system's text alone when the file cannot be written.
std::expected<void, std::string> write_sealed_log(const LogPlace& place, LogRecords records, const LogSalt& salt,
                                                  KeyUse keys);

// Changes the records held from `reading` (of read_sealed_log, under the folder's lock) with
// `change`, then writes them as write_sealed_log does: the text is extended, not built again.
// Fails as write_sealed_log does, having written nothing, or with kReadingReplacedText. When the
// write fails the process lets go of the records, so that nothing it did not write is held.
std::expected<void, std::string> change_sealed_log(const LogPlace& place, std::uint64_t reading, const LogSalt& salt,
                                                   KeyUse keys, const std::function<void(LogRecords&)>& change);

}  // namespace kestrune::audit
