#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "run_binary.hpp"

namespace kestrune::testing {

struct RunningProcess::Native {
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  int terminal_fd = -1;  // the test's end of the program's own terminal
  // The program's end, held open here too: with no end open, reading the test's end fails.
  int terminal_program_end = -1;
  std::optional<int> raw_status;  // once reaped
};

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe make_pipe() {
  int fds[2];
  // The child's dup2 copies lose O_CLOEXEC, so these originals vanish at exec. Otherwise the
  // program would hold the write end of its own input and never see it end.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {fds[0], fds[1]};
}

std::vector<std::string> environment_strings(const Environment& env) {
  std::vector<std::string> out;
  if (!env.contains("PATH")) out.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  // Without a bus named, the programs look for the user's session bus where the desktop puts it
  // (/run/user/{uid}/bus without XDG_RUNTIME_DIR): a test must not reach the keyring of whoever
  // runs the tests. A test that wants that search gives XDG_RUNTIME_DIR (or the bus) itself.
  if (!env.contains("XDG_RUNTIME_DIR") && !env.contains("DBUS_SESSION_BUS_ADDRESS"))
    out.push_back("XDG_RUNTIME_DIR=/nonexistent/kestrune-tests-runtime");
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

// An exit with 3 gives 3; a death by SIGKILL (9) gives 128 + 9 = 137, as a shell reports it.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Reads whatever `fd` has within `deadline`; returns false at end of file.
bool drain_once(int fd, std::string& into, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeout_ms);
  // A timeout or a failed poll also returns true, so true does not mean that data came: callers
  // that loop must watch their own deadline.
  if (ready <= 0) return true;
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  // A read error other than an interruption counts as the end.
  if (n <= 0) return n < 0 && errno == EINTR;
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

// A new pseudo-terminal: the test's end, and the name the program opens its own end by. No echo:
// what the test types must not come back to it. No signal characters either: a typed Ctrl+Z or
// Ctrl+C arrives as its byte.
int open_pseudo_terminal(std::string& name) {
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0) throw std::runtime_error("no pseudo-terminal");
  name = ::ptsname(fd);
  termios settings{};
  if (::tcgetattr(fd, &settings) == 0) {
    // ICANON stays set, since wait_for_terminal_taken() recognises the program's takeover by its
    // being cleared.
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ISIG);
    ::tcsetattr(fd, TCSANOW, &settings);
  }
  return fd;
}

}  // namespace

RunningProcess::RunningProcess(const RunOptions& options, const std::string& program)
    : native_(std::make_unique<Native>()) {
  // A child that exits before reading its input must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string executable = program.empty() ? binary_path() : program;
  Pipe in;
  std::string terminal_name;
  int terminal_fd = -1;
  if (options.stdin_terminal || options.own_terminal) terminal_fd = open_pseudo_terminal(terminal_name);
  if (options.stdin_terminal) {
    in.write = options.own_terminal ? ::dup(terminal_fd) : terminal_fd;
    if (!options.own_terminal) terminal_fd = -1;
  } else {
    in = make_pipe();
  }
  const Pipe out = make_pipe(), err = make_pipe();
  std::vector<std::string> argv_strings{executable};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  const std::vector<std::string> env_strings = environment_strings(options.env);
  std::vector<char*> argv, envp;
  for (auto& a : argv_strings) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A session of its own: no terminal of the test's runner reaches the program.
    ::setsid();
    if (options.own_terminal) {
      // Opened without O_NOCTTY by a session leader, and claimed: its controlling terminal.
      const int own = ::open(terminal_name.c_str(), O_RDWR);
      if (own < 0 || ::ioctl(own, TIOCSCTTY, 0) != 0) ::_exit(125);
      if (options.stdin_terminal) {
        in.read = own;
      } else {
        ::close(own);  // the terminal stays the session's; /dev/tty reaches it
      }
    } else if (options.stdin_terminal) {
      // The terminal is nobody's controlling one, so a typed Ctrl+C or Ctrl+Z signals no one.
      in.read = ::open(terminal_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ::dup2(in.read, 0);
    ::dup2(options.output_terminal ? in.read : out.write, 1);
    ::dup2(options.output_terminal ? in.read : err.write, 2);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      ::signal(SIGXFSZ, SIG_IGN);  // an ignored signal stays ignored across execve
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(124);
    }
    ::execve(executable.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (in.read >= 0) ::close(in.read);
  ::close(out.write);
  ::close(err.write);
  native_->stdin_fd = in.write;
  native_->stdout_fd = out.read;
  native_->stderr_fd = err.read;
  native_->terminal_fd = terminal_fd;
  if (options.output_terminal && options.stdin_terminal && terminal_fd < 0) native_->terminal_fd = ::dup(in.write);
  if (terminal_fd >= 0 || options.output_terminal)
    native_->terminal_program_end = ::open(terminal_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

RunningProcess::~RunningProcess() {
  if (pid_ > 0) {
    kill();
    if (!native_->raw_status) ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {native_->stdin_fd, native_->stdout_fd, native_->stderr_fd, native_->terminal_fd,
                 native_->terminal_program_end}) {
    if (fd >= 0) ::close(fd);
  }
}

void RunningProcess::kill() {
  if (pid_ > 0 && !native_->raw_status) ::kill(pid_, SIGKILL);
}

bool RunningProcess::exited_within(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // WNOWAIT: the process stays a zombie, so finish() still collects its status.
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 when nothing has exited; si_pid then stays 0, hence the
    // second test.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void RunningProcess::send_signal(int signal_number) {
  if (pid_ > 0 && !native_->raw_status) ::kill(pid_, signal_number);
}

void RunningProcess::send(const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(native_->stdin_fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A program that closed its input makes write fail with EPIPE, and the remaining bytes are
    // dropped without an error.
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

bool RunningProcess::read_output(std::chrono::milliseconds timeout) {
  return drain_once(native_->stdout_fd, pending_out_, static_cast<int>(timeout.count()));
}

void RunningProcess::close_input() {
  if (native_->stdin_fd >= 0) ::close(native_->stdin_fd);
  // finish() calls this again; -1 keeps it from closing a descriptor number that has since been
  // reused.
  native_->stdin_fd = -1;
}

bool RunningProcess::wait_for_terminal_taken(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    termios settings{};
    // Both ends of a pseudo-terminal share their settings, so the test's end shows what the
    // program set. When the input is a pipe this fails at once.
    if (::tcgetattr(native_->stdin_fd, &settings) != 0) return false;
    if ((settings.c_lflag & ICANON) == 0) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void RunningProcess::type_at_terminal(const std::string& bytes) {
  std::string_view rest(bytes);
  while (!rest.empty() && native_->terminal_fd >= 0) {
    const ssize_t n = ::write(native_->terminal_fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool RunningProcess::wait_for_terminal_text(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The whole buffer is searched each time and nothing is consumed, so a text split over two reads
  // is found, and one that arrived earlier matches immediately.
  while (pending_terminal_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || native_->terminal_fd < 0) return false;
    // The program's end closed: the pseudo-terminal reports an error instead of the end.
    if (!drain_once(native_->terminal_fd, pending_terminal_, static_cast<int>(left))) return false;
  }
  return true;
}

const std::string& RunningProcess::terminal_text(std::chrono::milliseconds wait) {
  if (native_->terminal_fd >= 0)
    (void)drain_once(native_->terminal_fd, pending_terminal_, static_cast<int>(wait.count()));
  return pending_terminal_;
}

bool RunningProcess::wait_for_error_text(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (pending_err_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    const std::size_t before = pending_err_.size();
    if (!drain_once(native_->stderr_fd, pending_err_, static_cast<int>(left)) && pending_err_.size() == before)
      return false;
  }
  return true;
}

RunResult RunningProcess::finish(std::chrono::seconds timeout) {
  close_input();
  RunResult result;
  // Bytes that earlier calls read go first, which keeps the output in order.
  result.out = std::move(pending_out_);
  result.err = std::move(pending_err_);
  const auto deadline = Clock::now() + timeout;
  bool out_open = true, err_open = true;
  while ((out_open || err_open) && Clock::now() < deadline) {
    pollfd fds[2] = {{native_->stdout_fd, POLLIN, 0}, {native_->stderr_fd, POLLIN, 0}};
    // Short waits of 100 ms let the loop notice the deadline while the program is silent.
    if (::poll(fds, 2, 100) <= 0) continue;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      bool& open = i == 0 ? out_open : err_open;
      // A pipe whose writers are gone may report POLLHUP without POLLIN; the read then returns 0
      // and marks the stream closed.
      if (!open || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        open = false;
      }
    }
  }
  // A stream still open at the deadline means the program is killed, so that the waitpid below can
  // return.
  if (out_open || err_open) ::kill(pid_, SIGKILL);
  if (native_->terminal_fd >= 0) {
    while (drain_once(native_->terminal_fd, pending_terminal_, 0)) {
      // drain_once() returns true even when nothing is waiting, so this second poll is what ends
      // the loop.
      pollfd p{native_->terminal_fd, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
    }
  }
  result.terminal = std::move(pending_terminal_);
  int raw = 0;
  ::waitpid(pid_, &raw, 0);
  native_->raw_status = raw;
  pid_ = -1;
  result.status = decode_status(raw);
  return result;
}

}  // namespace kestrune::testing
#endif
