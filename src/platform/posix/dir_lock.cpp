#include "platform/dir_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/paths.hpp"

namespace kestrune::platform {
namespace {

struct HeldLock {
  int fd = -1;
  int depth = 0;
};

// One recursive mutex for the whole process: the holder may nest locks, other threads wait.
std::recursive_mutex& process_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::map<std::string, HeldLock>& held_locks() {
  static std::map<std::string, HeldLock> locks;
  return locks;
}

}  // namespace

DirLock::DirLock(const std::string& path) : directory_(directory_of(path)) {
  process_mutex().lock();
  HeldLock& held = held_locks()[directory_];
  if (held.depth++ > 0) return;
  held.fd = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (held.fd < 0) return;
  while (::flock(held.fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

DirLock::~DirLock() {
  auto& locks = held_locks();
  const auto it = locks.find(directory_);
  if (--it->second.depth == 0) {
    if (it->second.fd >= 0) ::close(it->second.fd);  // closing releases the flock
    locks.erase(it);
  }
  process_mutex().unlock();
}

}  // namespace kestrune::platform
