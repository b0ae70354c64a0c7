// An exclusive advisory lock shared by every process that changes the files beside one vault.
#pragma once
#include <string>

namespace kestrune::platform {

// How long a DirLock waits for another process to let go. Anyone who can open the folder can
// hold the lock; past this the caller gives up instead of hanging.
inline constexpr int kLockWaitSeconds = 10;

// Holds the lock on the directory that contains `path` for the object's lifetime. No file is
// created for it: on Linux the directory itself is opened read-only and flock()ed; on Windows it is
// a named mutex whose name is derived from the directory's full path.
//
// Re-entrant within a process: a read-change-write cycle that calls another locked operation on
// the same directory (an audit append migrating the legacy log, say) does not deadlock. Other
// threads of the process wait like other processes do.
//
// Waits at most kLockWaitSeconds for another process to release it; then timed_out() is true and
// the caller must not change the files (it fails instead). A nested lock inside one that timed
// out has timed out too. Every implementation keeps this contract.
//
// If the directory cannot be opened the lock is skipped: the write that follows fails on its own
// with the system's text, which is the error the caller reports.
class DirLock {
 public:
  explicit DirLock(const std::string& path);
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  ~DirLock();

  // True iff another process held the lock for the whole wait.
  bool timed_out() const { return timed_out_; }

 private:
  std::string directory_;
  bool timed_out_ = false;
};

}  // namespace kestrune::platform
