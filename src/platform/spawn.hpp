// Starting a helper program, such as the desktop's notifier, without waiting for it.
#pragma once
#include <string>
#include <vector>

namespace kestrune::platform {

// Starts `program`, looked up on the PATH, with `args` as its arguments: no shell is involved, so
// an argument is never read as a command line. Its standard streams are the null device and it
// is not waited for. Returns true iff it was started; a program that is not on the PATH is not an
// error the caller has to report. (On Windows: CreateProcessW with a command line quoted by the
// C runtime's rules, handles closed at once.)
bool start_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace kestrune::platform
