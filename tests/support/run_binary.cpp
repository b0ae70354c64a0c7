#include "run_binary.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kestrune::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {fds[0], fds[1]};
}

std::vector<std::string> environment_strings(const Environment& env) {
  std::vector<std::string> out;
  if (!env.contains("PATH")) out.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Reads whatever `fd` has within `deadline`; returns false at end of file.
bool drain_once(int fd, std::string& into, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeout_ms);
  if (ready <= 0) return true;
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) return n < 0 && errno == EINTR;
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

std::string binary_path() { return KESTRUNE_BINARY; }
std::string vault_binary_path() { return KESTRUNE_VAULT_BINARY; }

RunningProcess::RunningProcess(const RunOptions& options, const std::string& program) {
  // A child that exits before reading its input must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string executable = program.empty() ? binary_path() : program;
  const Pipe in = make_pipe(), out = make_pipe(), err = make_pipe();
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
    ::dup2(in.read, 0);
    ::dup2(out.write, 1);
    ::dup2(err.write, 2);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::execve(executable.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in.read);
  ::close(out.write);
  ::close(err.write);
  stdin_fd_ = in.write;
  stdout_fd_ = out.read;
  stderr_fd_ = err.read;
}

RunningProcess::~RunningProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {stdin_fd_, stdout_fd_, stderr_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void RunningProcess::send(const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(stdin_fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

void RunningProcess::send_line(const std::string& line) { send(line + "\n"); }

void RunningProcess::close_input() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

std::optional<std::string> RunningProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto newline = pending_out_.find('\n'); newline != std::string::npos) {
      std::string line = pending_out_.substr(0, newline);
      pending_out_.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    const std::size_t before = pending_out_.size();
    if (!drain_once(stdout_fd_, pending_out_, static_cast<int>(left)) && pending_out_.size() == before) {
      return std::nullopt;  // end of output
    }
  }
}

RunResult RunningProcess::finish(std::chrono::seconds timeout) {
  close_input();
  RunResult result;
  result.out = std::move(pending_out_);
  const auto deadline = Clock::now() + timeout;
  bool out_open = true, err_open = true;
  while ((out_open || err_open) && Clock::now() < deadline) {
    pollfd fds[2] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}};
    if (::poll(fds, 2, 100) <= 0) continue;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      bool& open = i == 0 ? out_open : err_open;
      if (!open || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        open = false;
      }
    }
  }
  if (out_open || err_open) ::kill(pid_, SIGKILL);
  int raw = 0;
  ::waitpid(pid_, &raw, 0);
  pid_ = -1;
  result.status = decode_status(raw);
  return result;
}

RunResult run_binary(const RunOptions& options, const std::string& program) {
  RunningProcess process(options, program);
  process.send(options.stdin_text);
  return process.finish(options.timeout);
}

}  // namespace kestrune::testing
