#include "platform/dir_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/held_locks.hpp"
#include "platform/paths.hpp"

namespace kestrune::platform {

DirLock::DirLock(const std::string& path) : directory_(directory_of(path)) {
  auto [held, outermost] = enter_held_lock(directory_);
  if (!outermost) return;
  const int fd = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  held.native = fd;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  held.owned = true;
}

DirLock::~DirLock() {
  leave_held_lock(directory_, [](HeldLock& held) {
    if (held.native >= 0) ::close(static_cast<int>(held.native));  // closing releases the flock
  });
}

}  // namespace kestrune::platform
