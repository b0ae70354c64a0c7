// What kestrune-vault prints: lines to standard output, notes and errors to standard error.
#pragma once
#include <string_view>

namespace kestrune::keeper {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;

void say(std::string_view line);
void note(std::string_view line);
// Prints "error: {text}" on standard error and returns kExitError.
int fail(std::string_view text);

}  // namespace kestrune::keeper
