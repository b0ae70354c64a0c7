// Running a child program with an environment of the caller's making and reading its output as it
// comes: the start of a program that is to receive secrets without the agent seeing them.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory.hpp"

namespace kestrune::platform {

// A child's environment: entries "NAME=VALUE" in the order they are given to the child. Values
// may be secrets, so every entry and the list itself live in memory that is wiped when given back.
using EnvironmentEntry = WipedText;
using Environment = std::vector<EnvironmentEntry, WipingAllocator<EnvironmentEntry>>;

// Windows compares environment names without regard to case (PATH and Path are one variable);
// POSIX systems compare bytes.
#ifdef _WIN32
inline constexpr bool kEnvironmentNamesIgnoreCase = true;
#else
inline constexpr bool kEnvironmentNamesIgnoreCase = false;
#endif

// This process's own environment, in its order. POSIX: the entries' bytes as they are. Windows:
// the wide environment as UTF-8 (an unpaired surrogate becomes U+FFFD), the drive entries
// ("=C:=C:\work") included.
Environment own_environment();

enum class ChildStream { kOutput, kError };

// Where a child's output goes as it arrives.
class ChildOutput {
 public:
  virtual ~ChildOutput() = default;
  // The next bytes the child wrote on `stream`. False when they can no longer be passed on: the
  // stream is then closed, so the child's further writes to it fail as they would have failed
  // had it written to our own closed output.
  virtual bool receive(ChildStream stream, std::string_view bytes) = 0;
  // `stream` is done (the child closed it, ended, or receive returned false); called once for each.
  virtual void end(ChildStream stream) = 0;
};

// Starts `program` with `args` and exactly `environment`, passes what it writes on standard output
// and standard error to `output` as it arrives, and waits for its end.
// - `program` is looked up on this process's PATH as a shell would when it names no folder, and
//   no shell is involved: an argument is never read as a command line. On Windows the lookup
//   tries `program` itself when it has an extension, else `program`.exe, in each folder of PATH
//   (not the current folder), and the command line is quoted by the C runtime's rules.
// - Standard input is this process's own. Each output stream is a pipe this process reads. On
//   Windows the child inherits these three handles and no other; on POSIX it also gets the
//   descriptors this process was itself given open (as a shell passes them on), none of its own.
// - `environment` is wiped as soon as the child has it (or could not be started).
// - Ctrl+C and termination requests that reach this process while the child runs go to the child,
//   and this process does not end of them. POSIX: SIGINT, SIGTERM, SIGHUP and SIGQUIT sent to
//   this process are sent on to the child; the same signals from the terminal, which reach the
//   whole foreground process group and so the child too, are not sent a second time. Signals this
//   process ignores (a background job's Ctrl+C) stay ignored for the child, except SIGPIPE, which
//   the program ignores for its own sake and the child gets back at its default. Windows: the
//   child shares the console and receives Ctrl+C and Ctrl+Break itself; this process ignores them
//   while it waits.
// - The wait ends when the child ends, after the output it wrote is passed on: a program it started
//   that keeps the pipes open does not hold this process (its later output is lost).
// Returns the child's exit status (POSIX: 128 + N for a child ended by signal N; Windows: the exit
// code, as an int), or the system's reason the program could not be started
// (os_error_text form, "No such file or directory (os error 2)").
// One child at a time: the signal handling is the process's own.
std::expected<int, std::string> run_child_process(const std::string& program, const std::vector<std::string>& args,
                                                  Environment environment, ChildOutput& output);

}  // namespace kestrune::platform
