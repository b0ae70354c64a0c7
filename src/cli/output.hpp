// Writing command output: lines to standard output, errors and refusals to standard error.
#pragma once
#include <string_view>

namespace kestrune::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;

// Writes `text` and a line feed to standard output.
void print_line(std::string_view text);
// Writes `text` and a line feed to standard error.
void print_error_line(std::string_view text);
// Prints "error: {text}" on standard error and returns kExitError.
int fail(std::string_view text);

}  // namespace kestrune::cli
