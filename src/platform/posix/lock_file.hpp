// The lock files beside a vault (FilesLock's, the approver's), opened one way. Used only inside
// src/platform/posix/.
#pragma once
#include <string>
#include <string_view>

namespace kestrune::platform {

// The descriptor to flock() for the lock file at `lock_path`, or -1 when there is none: the file
// is created owner-only when missing, opened without following a link and without blocking, and
// used only when it is a regular file of this user's (its group and other permissions taken
// away). A file there that is not ours is not used: the lock is then taken on `home_name` in the
// user's home folder instead, after a warning on standard error once per process.
int open_lock_file_descriptor(const std::string& lock_path, std::string_view home_name);

}  // namespace kestrune::platform
