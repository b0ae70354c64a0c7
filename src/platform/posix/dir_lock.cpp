#include "platform/dir_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/held_locks.hpp"
#include "platform/paths.hpp"

namespace kestrune::platform {

DirLock::DirLock(const std::string& path) : directory_(directory_of(path)) {
  auto [held, outermost] = enter_held_lock(directory_);
  if (!outermost) {
    timed_out_ = held.timed_out;
    return;
  }
  const int fd = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  held.native = fd;
  // Polled rather than blocking, so the wait has an end; short sleeps keep a handover quick.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLockWaitSeconds);
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      held.timed_out = errno == EWOULDBLOCK;
      timed_out_ = held.timed_out;
      return;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  held.owned = true;
}

DirLock::~DirLock() {
  leave_held_lock(directory_, [](HeldLock& held) {
    if (held.native >= 0) ::close(static_cast<int>(held.native));  // closing releases the flock
  });
}

}  // namespace kestrune::platform
