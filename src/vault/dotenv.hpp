// Reading a dotenv file (kestrune-vault's import, kestrune-mcp's run --env-file): KEY=VALUE lines, an optional "export
// " in front, "#" comments and blank lines, single-quoted values taken literally, double-quoted values with \n, \" and
// \\ escapes, which may go on over several lines (a PEM key: the lines are joined with LF). Lines end with LF or CR LF;
// a leading UTF-8 byte order mark, which editors on Windows write, is skipped.
#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/secret_bytes.hpp"

namespace kestrune::vault {

struct DotenvEntry {
  std::string key;
  SecretText value;
  std::size_t line = 0;  // where it starts, from 1
};

struct DotenvError {
  std::size_t line = 0;  // from 1
  std::string message;
  bool operator==(const DotenvError&) const = default;
};

// Every entry in file order, or every malformed line in file order, so that one run shows all
// there is to mend. A key that repeats an earlier one is malformed too: which of the two values
// was meant cannot be known. A carriage return that does not end a line is malformed: a file with
// CR-only line ends would otherwise read as one line, one value holding every other line.
std::expected<std::vector<DotenvEntry>, std::vector<DotenvError>> parse_dotenv(std::string_view text);

// Returns true iff `key` is a key of a KEY=VALUE line: letters, digits, "_", "." or "-", not
// starting with a digit.
bool is_dotenv_key(std::string_view key);

// The line `KEY="VALUE"` (and its line feed) that parse_dotenv reads back as `key` and `value`:
// the value double-quoted, with "\\", "\"" and "\n" for a backslash, a quote and a line feed. Nothing
// when no line can carry them: a key that is none, or a value holding a carriage return (which a
// dotenv file has only at a line end).
std::optional<SecretText> dotenv_line(std::string_view key, std::string_view value);

}  // namespace kestrune::vault
