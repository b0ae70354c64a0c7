// Writing command output: lines to standard output, errors and refusals to standard error.
#pragma once
#include <string>
#include <string_view>

namespace kestrune::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;

// Writes `text` and a line feed to standard output.
void print_line(std::string_view text);
// Writes `text` and a line feed to standard error.
void print_error_line(std::string_view text);
// Writes `text` to standard error as it is, without a line feed: a question whose answer the
// person types on the same line.
void print_prompt(std::string_view text);
// Prints "error: {text}" on standard error and returns kExitError.
int fail(std::string_view text);

// A stored name (agent, secret, request id, audit field) as it may be shown on the human's
// terminal: a name an agent chose must not be able to steer the terminal or disguise itself.
// Every byte as stored, except what a terminal would act on instead of show. A control character
// (U+0000-U+001F, U+007F, U+0080-U+009F) becomes "\x" and two lowercase hex digits; a
// bidirectional override or isolate (U+202A-U+202E, U+2066-U+2069) becomes "\u" and four. Bytes
// that are not UTF-8 pass as they are (stored names are UTF-8).
std::string displayed(std::string_view text);

}  // namespace kestrune::cli
