// Asking the person at the terminal for a secret without showing what they type. Each system has
// its own way to turn the echo off (termios on POSIX; SetConsoleMode on Windows, where a console
// line arrives as UTF-16 and is handed on as UTF-8).
//
// The terminal is standard input when that is one. Otherwise it is the process's own terminal
// (POSIX: /dev/tty, the controlling terminal; Windows: the console, CONIN$ and CONOUT$, when it
// has a window a person can type into), so that `cat key.pem | kestrune-vault add X` can still ask
// for the password while the value comes through the pipe. A process started without any terminal
// (by a service or an agent host) has none, and is never made to wait for one.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune::platform {

// True iff there is a terminal to ask: standard input, or else the process's own terminal.
bool terminal_available();

// Writes `prompt`, reads one line from the terminal with the echo off, turns the echo back on and
// ends the prompt's line. The prompt goes to standard error when standard input is the terminal,
// and to the terminal itself otherwise (standard error may be a file then). `into` receives the
// line without its line end, in a buffer reserved up front so that no partial copy is left in freed
// memory. False when there is no terminal, the input ends before a line end, cannot be read, or
// the line is longer than kMaxHiddenLine bytes.
inline constexpr std::size_t kMaxHiddenLine = 4096;
bool read_hidden_line(std::string_view prompt, std::string& into);

// The same with what is typed shown: an answer that is no secret (a confirmation), asked at the
// terminal so that a pipe into standard input cannot give it.
bool read_typed_line(std::string_view prompt, std::string& into);

}  // namespace kestrune::platform
