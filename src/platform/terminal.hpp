// Asking the person at the terminal for a secret without showing what they type. Each system has
// its own way to turn the echo off (termios on POSIX; SetConsoleMode on Windows, where a console
// line arrives as UTF-16 and is handed on as UTF-8).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune::platform {

// Writes `prompt` to standard error, reads one line from standard input (a terminal) with the
// echo off, turns the echo back on and ends the prompt's line. `into` receives the line without
// its line end, in a buffer reserved up front so that no partial copy is left in freed memory.
// False when the input ends before a line end, cannot be read, or the line is longer than
// kMaxHiddenLine bytes.
inline constexpr std::size_t kMaxHiddenLine = 4096;
bool read_hidden_line(std::string_view prompt, std::string& into);

}  // namespace kestrune::platform
