#include "platform/files_lock.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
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

namespace {

// The signal that ends a wait for the lock at its deadline: one of the real-time signals, which
// nothing else in the program uses, handled by doing nothing, so that the flock() it interrupts
// returns EINTR (no SA_RESTART).
int wake_signal() {
  static const int signal_number = SIGRTMIN + 7;
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  });
  return signal_number;
}

// For the length of one wait: the wake signal sent to this thread at the deadline and every 10 ms
// after it, so that one that comes just before flock() starts to block is followed by another. The
// signal is let through to this thread meanwhile, whatever its mask, and the timer is gone before
// the wait returns, so no later call of the thread is interrupted.
class WaitDeadline {
 public:
  explicit WaitDeadline(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {
    const int signal_number = wake_signal();
    sigset_t wake;
    ::sigemptyset(&wake);
    ::sigaddset(&wake, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &wake, &saved_mask_);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal_number;
    event._sigev_un._tid = ::gettid();  // sigev_notify_thread_id, which this C library does not name
    armed_ = ::timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
    if (!armed_) return;
    const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(1));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    itimerspec when{};
    when.it_value.tv_sec = seconds.count();
    when.it_value.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count();
    when.it_interval.tv_nsec = 10'000'000;
    armed_ = ::timer_settime(timer_, 0, &when, nullptr) == 0;
  }
  WaitDeadline(const WaitDeadline&) = delete;
  WaitDeadline& operator=(const WaitDeadline&) = delete;
  ~WaitDeadline() {
    ::timer_delete(timer_);
    ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  }

  // False when no timer could be made: then the wait cannot block.
  bool armed() const { return armed_; }
  bool passed() const { return std::chrono::steady_clock::now() >= deadline_; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  timer_t timer_{};
  sigset_t saved_mask_{};
  bool armed_ = false;
};

enum class Locked { kYes, kTimedOut, kFailed };

// flock(LOCK_EX) on `fd`, waiting in the kernel's queue until the deadline: the lock is had the
// moment its holder lets go, where looking again after a sleep left it free for a while and to
// whoever looked first.
Locked lock_until(int fd, std::chrono::steady_clock::time_point deadline) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Locked::kYes;  // the usual case: nobody holds it
  if (errno != EWOULDBLOCK && errno != EINTR) return Locked::kFailed;
  const WaitDeadline wait(deadline);
  while (!wait.passed()) {
    if (::flock(fd, wait.armed() ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return Locked::kYes;
    if (errno != EINTR && errno != EWOULDBLOCK) return Locked::kFailed;
    // Without a timer no wait may block: it looks again shortly.
    if (!wait.armed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Locked::kTimedOut;
}

}  // namespace

FilesLock::FilesLock(const std::string& vault_path, std::chrono::milliseconds longest_wait)
    : key_(text::companion_path(vault_path, kLockFileName)) {
  auto [held, outermost] = enter_held_lock(key_);
  if (!outermost) {
    timed_out_ = held.timed_out;
    return;
  }
  const int fd = open_lock_file_descriptor(key_, kHomeLockName);
  if (fd < 0) return;
  held.native = fd;
  switch (lock_until(fd, std::chrono::steady_clock::now() + longest_wait)) {
    case Locked::kYes: held.owned = true; break;
    case Locked::kTimedOut:
      held.timed_out = true;
      timed_out_ = true;
      break;
    case Locked::kFailed: break;  // no lock to be had (as with no lock file): the write decides
  }
}

FilesLock::~FilesLock() {
  leave_held_lock(key_, [](HeldLock& held) {
    if (held.native >= 0) ::close(static_cast<int>(held.native));  // closing releases the flock
  });
}

}  // namespace kestrune::platform
