#include "platform/watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace kestrune::platform {
namespace {

// A quiet folder is looked at again now and then all the same, so that an event the system
// dropped (an overflowing queue) costs at most this long.
constexpr int kNotifiedIntervalMs = 2000;
// Without notification, how long a new request may wait unseen.
constexpr int kPollingIntervalMs = 250;

volatile std::sig_atomic_t stop_flag = 0;
// The signal handler writes one byte here, so a wait that began just before the signal still ends.
int stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
  stop_flag = 1;
  const int saved = errno;
  const char byte = 1;
  (void)!::write(stop_pipe[1], &byte, 1);
  errno = saved;
}

// Waits on the folder's `fd` and on standard input (each ignored when negative) and the stop pipe.
WaitEnd wait_on(int fd, int input_fd, int timeout_ms) {
  for (;;) {
    if (stop_flag) return WaitEnd::kStop;
    pollfd fds[3] = {{input_fd, POLLIN, 0}, {fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    const int ready = ::poll(fds, 3, timeout_ms);
    if (stop_flag) return WaitEnd::kStop;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return WaitEnd::kChanged;  // the interval is over: look again
    if (fds[0].revents != 0) return WaitEnd::kInput;
    if (fds[1].revents != 0) return WaitEnd::kChanged;
  }
}

}  // namespace

void catch_stop_signals() {
  if (stop_pipe[0] < 0 && ::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) stop_pipe[0] = stop_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool stop_requested() { return stop_flag != 0; }

void request_stop() { on_stop_signal(0); }

namespace {

// Changes in the folder, and the folder itself moved away or deleted (its watch then follows the
// folder wherever it went, or nothing, and no longer the folder at the path).
constexpr std::uint32_t kEvents =
    IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

// Reads every event queued on `fd`: true iff one says the folder watched as `watch` went.
bool drain_events(int fd, int watch) {
  bool gone = false;
  alignas(inotify_event) char events[4096];
  for (;;) {
    const ssize_t n = ::read(fd, events, sizeof events);
    if (n <= 0) return gone;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event{};
      std::memcpy(&event, events + at, sizeof event);
      if (event.wd == watch && (event.mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED)) != 0) gone = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
}

}  // namespace

FolderWatch::FolderWatch(const std::string& folder) : folder_(folder) {
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return;
  handle_ = fd;
  (void)follow_folder();
}

FolderWatch::~FolderWatch() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
}

bool FolderWatch::notified() const { return handle_ != -1 && watch_ != -1; }

bool FolderWatch::follow_folder() {
  if (handle_ == -1) return false;
  const int fd = static_cast<int>(handle_);
  struct stat info {};
  const bool there = ::stat(folder_.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  if (there && watch_ != -1 && info.st_dev == device_ && info.st_ino == file_) return false;
  if (watch_ != -1) (void)::inotify_rm_watch(fd, static_cast<int>(watch_));
  watch_ = -1;
  if (!there) return false;  // polled until a folder is there again
  const int watch = ::inotify_add_watch(fd, folder_.c_str(), kEvents);
  if (watch < 0) return false;
  watch_ = watch;
  device_ = info.st_dev;
  file_ = info.st_ino;
  return true;
}

WaitEnd FolderWatch::wait_for_change(bool or_input) {
  if (follow_folder()) return WaitEnd::kChanged;
  const int input = or_input ? STDIN_FILENO : -1;
  if (!notified()) return wait_on(-1, input, kPollingIntervalMs);
  const int fd = static_cast<int>(handle_);
  const WaitEnd end = wait_on(fd, input, kNotifiedIntervalMs);
  // One look serves every event queued so far.
  if (drain_events(fd, static_cast<int>(watch_))) (void)follow_folder();
  return end;
}

WaitEnd FolderWatch::wait_for(WakeUp& wake, bool or_change, std::optional<std::chrono::milliseconds> timeout) {
  if (or_change && follow_folder()) return WaitEnd::kChanged;
  int timeout_ms = -1;
  if (timeout) timeout_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout->count(), 0, 1 << 30));
  // Without notification (or without a wake-up pipe, which only running out of descriptors
  // denies) the wait ends after a short interval and the caller looks at everything again.
  const bool polling = (or_change && !notified()) || wake.read_ < 0;
  if (polling && (timeout_ms < 0 || timeout_ms > kPollingIntervalMs)) timeout_ms = kPollingIntervalMs;
  const int folder = or_change && notified() ? static_cast<int>(handle_) : -1;
  pollfd fds[2] = {{static_cast<int>(wake.read_), POLLIN, 0}, {folder, POLLIN, 0}};
  int ready = 0;
  do {
    ready = ::poll(fds, 2, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (fds[0].revents != 0) {
    char drained[64];
    while (::read(static_cast<int>(wake.read_), drained, sizeof drained) > 0) {
    }
    return WaitEnd::kWoken;
  }
  if (fds[1].revents != 0) {
    if (drain_events(folder, static_cast<int>(watch_))) (void)follow_folder();
    return WaitEnd::kChanged;
  }
  return polling ? WaitEnd::kChanged : WaitEnd::kTimedOut;
}

WakeUp::WakeUp() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_ = ends[0];
  write_ = ends[1];
}

WakeUp::~WakeUp() {
  if (read_ >= 0) ::close(static_cast<int>(read_));
  if (write_ >= 0) ::close(static_cast<int>(write_));
}

void WakeUp::signal() {
  const char byte = 1;
  // A full pipe already holds a wake-up that has not been taken.
  (void)!::write(static_cast<int>(write_), &byte, 1);
}

WaitEnd wait_for_input() { return wait_on(-1, STDIN_FILENO, -1); }

void discard_typed_ahead_input() {
  if (::isatty(STDIN_FILENO) == 1) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

}  // namespace kestrune::platform
