// An exclusive advisory lock shared by every process that changes the files beside one vault.
#pragma once
#include <string>

namespace kestrune::platform {

// Holds the lock on the directory that contains `path` for the object's lifetime. No file is
// created for it: on Linux the directory itself is opened read-only and flock()ed; on Windows it is
// a named mutex whose name is derived from the directory's full path.
//
// Re-entrant within a process: a read-change-write cycle that calls another locked operation on
// the same directory (an audit append migrating the legacy log, say) does not deadlock. Other
// threads of the process wait like other processes do.
//
// If the directory cannot be opened the lock is skipped: the write that follows fails on its own
// with the system's text, which is the error the caller reports.
class DirLock {
 public:
  explicit DirLock(const std::string& path);
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  ~DirLock();

 private:
  std::string directory_;
};

}  // namespace kestrune::platform
