#include "platform/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "platform/files.hpp"

extern char** environ;

namespace kestrune::platform {

StartedProgram& StartedProgram::operator=(StartedProgram&& other) noexcept {
  std::swap(native_, other.native_);
  return *this;
}

// A program not asked about until its end stays a zombie until this process ends: harmless.
StartedProgram::~StartedProgram() = default;

std::optional<int> StartedProgram::exit_status() {
  if (native_ < 0) return std::nullopt;
  int status = 0;
  const pid_t ended = ::waitpid(static_cast<pid_t>(native_), &status, WNOHANG);
  if (ended == 0) return std::nullopt;
  native_ = -1;
  if (ended < 0) return std::nullopt;  // collected elsewhere: nothing to tell
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::expected<StartedProgram, std::string> start_program(const std::string& program,
                                                         const std::vector<std::string>& args) {
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (const int error = ::posix_spawn_file_actions_init(&actions); error != 0)
    return std::unexpected(os_error_text(error));
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t child = 0;
  const int error = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::unexpected(os_error_text(error));
  return StartedProgram(child);
}

std::expected<void, std::string> start_in_console_window(const std::string&, const std::vector<std::string>&,
                                                         const std::vector<std::pair<std::string, std::string>>&) {
  return std::unexpected(std::string("a console window of its own is opened on Windows only"));
}

}  // namespace kestrune::platform
