// Reading a dotenv file: KEY=VALUE lines, an optional "export " in front, "#" comments and blank
// lines, single-quoted values taken literally, double-quoted values with \n, \" and \\ escapes.
#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vault/secret_bytes.hpp"

namespace kestrune::keeper {

struct DotenvEntry {
  std::string key;
  vault::SecretText value;
};

struct DotenvError {
  std::size_t line = 0;  // from 1
  std::string message;
};

// Every entry in file order, or the first malformed line. A key that repeats an earlier one is
// malformed too: which of the two values was meant cannot be known.
std::expected<std::vector<DotenvEntry>, DotenvError> parse_dotenv(std::string_view text);

}  // namespace kestrune::keeper
