#include "platform/terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace kestrune::platform {
namespace {

void write_error_stream(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Turns the echo off for its lifetime; the terminal's own settings come back whatever happens.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

bool read_hidden_line(std::string_view prompt, std::string& into) {
  into.clear();
  into.reserve(kMaxHiddenLine);
  // Echo goes off before the prompt shows, so nothing typed after it is ever echoed.
  EchoOff echo_off;
  write_error_stream(prompt);
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') break;
    if (into.size() == kMaxHiddenLine) return false;
    into.push_back(c);
  }
  if (!into.empty() && into.back() == '\r') into.pop_back();
  return true;
}

}  // namespace kestrune::platform
