#include "platform/files_lock.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/held_locks.hpp"
#include "platform/posix/lock_file.hpp"
#include "text/paths.hpp"

namespace kestrune::platform {
namespace {

constexpr std::string_view kHomeLockName = ".kestrune-files.lock";
constexpr std::string_view kIsALink = "is a symbolic link";
constexpr std::string_view kIsNotRegular = "is not a regular file";

enum class Opened { kOurs, kNotOurs, kNone };

struct LockFile {
  Opened state;
  int fd = -1;
  std::string problem = {};  // for kNotOurs: why the file there cannot serve
};

// Opens the lock file at `path`, creating it owner-only when missing. Never through a link and
// never blocking (a FIFO planted there opens at once and is then refused).
LockFile open_lock_file(const std::string& path) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, 0600);
  struct stat info {};
  if (fd < 0) {
    // Refused: say why if something is in the way, else there is no lock file to be had.
    if (::lstat(path.c_str(), &info) != 0) return {Opened::kNone};
    if (S_ISLNK(info.st_mode)) return {Opened::kNotOurs, -1, std::string(kIsALink)};
    if (!S_ISREG(info.st_mode)) return {Opened::kNotOurs, -1, std::string(kIsNotRegular)};
    if (info.st_uid != ::geteuid()) return {Opened::kNotOurs, -1, std::string(kOwnedByAnotherUserText)};
    // Our own file that we may not open (chmod 000): ours to make usable again.
    if (::chmod(path.c_str(), 0600) != 0 || (fd = ::open(path.c_str(), kFlags, 0600)) < 0) return {Opened::kNone};
  }
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return {Opened::kNone};
  }
  const char* problem = !S_ISREG(info.st_mode)       ? kIsNotRegular.data()
                        : info.st_uid != ::geteuid() ? kOwnedByAnotherUserText.data()
                                                     : nullptr;
  if (problem != nullptr) {
    ::close(fd);
    return {Opened::kNotOurs, -1, problem};
  }
  // Anyone who can open the file can flock() it and so stop every change for good.
  if ((info.st_mode & 077) != 0) ::fchmod(fd, 0600);
  return {Opened::kOurs, fd};
}

// The user's home folder from the account database (not HOME, which the agent host may set
// otherwise), or nothing.
std::string home_folder() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd account{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &account, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return {};
  }
  return found->pw_dir;
}

// Said once per process: a server would otherwise say it for every request.
void warn_not_used(const std::string& path, const std::string& problem, const std::string& instead) {
  static std::atomic<bool> said = false;
  if (said.exchange(true)) return;
  write_error_line("warning: the lock file " + path + " " + problem + "; it is not used, the lock is kept in " +
                   (instead.empty() ? std::string("no file: changes are not locked") : instead) + " instead");
}

}  // namespace

int open_lock_file_descriptor(const std::string& lock_path, std::string_view home_name) {
  LockFile file = open_lock_file(lock_path);
  if (file.state != Opened::kNotOurs) return file.fd;
  const std::string home = home_folder();
  const std::string fallback = home.empty() ? std::string() : home + "/" + std::string(home_name);
  LockFile own = fallback.empty() ? LockFile{Opened::kNone} : open_lock_file(fallback);
  warn_not_used(lock_path, file.problem, own.state == Opened::kOurs ? fallback : std::string());
  return own.fd;
}

FilesLock::FilesLock(const std::string& vault_path) : key_(text::companion_path(vault_path, kLockFileName)) {
  auto [held, outermost] = enter_held_lock(key_);
  if (!outermost) {
    timed_out_ = held.timed_out;
    return;
  }
  const int fd = open_lock_file_descriptor(key_, kHomeLockName);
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

FilesLock::~FilesLock() {
  leave_held_lock(key_, [](HeldLock& held) {
    if (held.native >= 0) ::close(static_cast<int>(held.native));  // closing releases the flock
  });
}

}  // namespace kestrune::platform
