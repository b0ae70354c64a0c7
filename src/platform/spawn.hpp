// Starting a helper program, such as the desktop's notifier, without waiting for it.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::platform {

// A program started and not waited for. Ask now and then whether it has ended: its status tells
// whether it did what it was started for.
class StartedProgram {
 public:
  explicit StartedProgram(std::intptr_t native) : native_(native) {}
  StartedProgram(StartedProgram&& other) noexcept : native_(other.native_) { other.native_ = -1; }
  StartedProgram& operator=(StartedProgram&& other) noexcept;
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  ~StartedProgram();

  // The exit status once the program has ended (128 + the signal's number for one a signal
  // ended), nothing while it runs. Never waits.
  std::optional<int> exit_status();

 private:
  std::intptr_t native_;  // the process id (POSIX) or process handle (Windows); -1 once collected
};

// Starts `program`, looked up on the PATH, with `args` as its arguments: no shell is involved, so
// an argument is never read as a command line. Its standard streams are the null device. Fails
// with the system's text when it cannot be started (not on the PATH: the text for a missing
// file). (On Windows: CreateProcessW with a command line quoted by the C runtime's rules.)
std::expected<StartedProgram, std::string> start_program(const std::string& program,
                                                         const std::vector<std::string>& args);

// Starts `program` (a full path) with `args` in a console window of its own that stays open for
// the person once it has ended, with `variables` ("NAME", "VALUE") added to this process's
// environment for it; not waited for. Windows: the system's cmd.exe /k, whose command line is
// this one quoted whole. cmd still expands %NAME% inside quotes, so a text that must reach the
// program as it is goes in a variable, and an argument holding '%' or '"' is refused. POSIX
// systems have no such window to open: an error.
std::expected<void, std::string> start_in_console_window(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& variables);

}  // namespace kestrune::platform
