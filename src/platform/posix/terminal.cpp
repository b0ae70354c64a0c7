#include "platform/terminal.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace kestrune::platform {
namespace {

constexpr const char* kControllingTerminal = "/dev/tty";

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Where a hidden line is read from and its prompt written to: standard input and standard error,
// or the controlling terminal for both.
class Terminal {
 public:
  Terminal() {
    if (::isatty(STDIN_FILENO) == 1) {
      input_ = STDIN_FILENO;
      output_ = STDERR_FILENO;
      return;
    }
    // O_NOCTTY: a process without a controlling terminal must not acquire one here.
    own_ = ::open(kControllingTerminal, O_RDWR | O_NOCTTY | O_CLOEXEC);
    input_ = own_;
    output_ = own_;
  }
  ~Terminal() {
    if (own_ >= 0) ::close(own_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool available() const { return input_ >= 0; }
  int input() const { return input_; }
  int output() const { return output_; }

 private:
  int own_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// Turns the echo off for its lifetime; the terminal's own settings come back whatever happens.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

bool read_line(std::string_view prompt, std::string& into, bool hidden) {
  into.clear();
  into.reserve(kMaxHiddenLine);
  const Terminal terminal;
  if (!terminal.available()) return false;
  // Echo goes off before the prompt shows, so nothing typed after it is ever echoed.
  std::optional<EchoOff> echo_off;
  if (hidden) echo_off.emplace(terminal.input());
  write_all(terminal.output(), prompt);
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(terminal.input(), &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') break;
    if (into.size() == kMaxHiddenLine) return false;
    into.push_back(c);
  }
  if (!into.empty() && into.back() == '\r') into.pop_back();
  return true;
}

}  // namespace

bool terminal_available() { return Terminal().available(); }

bool read_hidden_line(std::string_view prompt, std::string& into) { return read_line(prompt, into, true); }
bool read_typed_line(std::string_view prompt, std::string& into) { return read_line(prompt, into, false); }

}  // namespace kestrune::platform
