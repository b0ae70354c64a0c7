// An exclusive advisory lock shared by every process that changes the files beside one vault.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace kestrune::platform {

// How long a FilesLock waits for another process to let go; past this the caller gives up
// instead of hanging.
inline constexpr int kLockWaitSeconds = 10;

// The lock file's companion name: "vault.json" is locked through "vault.agent-files.lock".
inline constexpr std::string_view kLockFileName = "agent-files.lock";

// Holds the lock of the files beside the vault at `vault_path` for the object's lifetime.
//
// On Linux it is a flock() on the lock file beside the vault: created owner-only (0600) when
// missing, opened without following a link and without blocking, never removed, never written.
// Only a regular file of this user's serves; one that others could open has its group and other
// permissions taken away, since whoever can open a file can flock() it. A lock file that is not
// this user's (planted by another user in a sticky folder, which we may not remove or replace)
// is not used: the lock is then taken on the same kind of file in the user's home folder
// (".kestrune-files.lock"), after a warning on standard error once per process. Another user can
// thus neither hold our lock nor make us use theirs. On Windows it is a named mutex of this logon
// session, named after the lock file's full path; no file is created.
//
// Re-entrant within a process: a read-change-write cycle that calls another locked operation on
// the same vault (an audit append migrating the legacy log, say) does not deadlock. Other threads
// of the process wait like other processes do.
//
// Waits in the system's queue for the lock (a blocking flock() on Linux, which a timer ends at the
// deadline; on Windows a wait on the mutex), so that it is had the moment its holder lets go, at
// most `longest_wait` (kLockWaitSeconds unless a test says otherwise); then timed_out() is true
// and the caller must not change the files (it fails instead). A nested lock inside one that timed
// out has timed out too. Every implementation keeps this contract.
//
// When no lock file can be had (a folder that does not exist or that we may not write) the lock
// is skipped: the write that follows fails on its own with the system's text, which is the error
// the caller reports.
class FilesLock {
 public:
  explicit FilesLock(const std::string& vault_path,
                     std::chrono::milliseconds longest_wait = std::chrono::seconds(kLockWaitSeconds));
  FilesLock(const FilesLock&) = delete;
  FilesLock& operator=(const FilesLock&) = delete;
  ~FilesLock();

  // True iff another process held the lock for the whole wait.
  bool timed_out() const { return timed_out_; }

 private:
  std::string key_;
  bool timed_out_ = false;
};

}  // namespace kestrune::platform
