// The Windows command line: one UTF-16 text that the program splits into its argument list the
// way the Microsoft C runtime builds argv. Pure functions, tested on every platform.
#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::text {

// Splits `command_line` into the program path followed by the arguments:
// - the program path ends at the first space or tab outside double quotes; quotes only toggle
//   quoting there and backslashes are literal;
// - arguments are separated by runs of spaces and tabs outside quotes;
// - 2n backslashes before a quote give n backslashes and the quote toggles quoting; 2n+1 give
//   n backslashes and a literal quote; backslashes before anything else are literal;
// - inside quotes, two quotes give one literal quote and quoting goes on;
// - an empty quoted pair is an empty argument.
std::vector<std::u16string> split_command_line(std::u16string_view command_line);

// The arguments of `command_line` without the program path, as UTF-8. Fails with the 1-based
// position of the first argument that holds an unpaired surrogate (not valid Unicode).
std::expected<std::vector<std::string>, std::size_t> command_line_arguments(std::u16string_view command_line);

// The command line that split_command_line turns back into `program` and `args`: the program path
// in quotes (it cannot hold a quote itself), each argument quoted when it is empty or holds a blank
// or a quote, with the backslashes before a quote doubled.
std::u16string join_command_line(std::u16string_view program, const std::vector<std::u16string>& args);

// `argument` written so that split_command_line gives it back unchanged: in double quotes, with
// every quote and every backslash run before a quote (or the closing quote) escaped.
std::u16string quote_command_line_argument(std::u16string_view argument);

// A program and its arguments as one line for a person to read (UTF-8): separated by spaces, each
// word that is empty or holds a blank, a quote or a backslash in single quotes, a single quote
// inside as '\''. For showing only; nothing splits it again.
std::string shown_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace kestrune::text
