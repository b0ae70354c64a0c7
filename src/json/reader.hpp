// Reading JSON text: exactly one value with JSON white space around it (a byte-order mark is not
// white space), nesting at most 128 deep, numbers that do not fit 64 bits kept as raw text.
#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.hpp"

namespace kestrune::json {

inline constexpr std::size_t kMaxDepth = 128;

enum class RepeatedKeys {
  kReject,    // records and store files: a repeated key is an error naming the key
  kLastWins,  // protocol requests: the last occurrence of a key wins
};

// Parses `text`. Errors name the problem and end with " at line {L} column {C}".
std::expected<Value, std::string> parse(std::string_view text, RepeatedKeys repeated_keys);

// The same reading rules (repeated keys rejected), but members keep the order they were read in,
// so a document can be changed and written back without moving anything it holds.
std::expected<OrderedValue, std::string> parse_ordered(std::string_view text);

// The string value of the top-level object's member `key`, found by reading only as far as that
// member: nothing if the document is not an object, lacks the member, or the member is not a
// string before the reading stops. Says nothing about the validity of the rest of the document.
std::optional<std::string> peek_top_level_string(std::string_view text, std::string_view key);

// One step into a document: an object key or an array index.
using PathStep = std::variant<std::string, std::size_t>;
using Path = std::vector<PathStep>;

// Line and column (both from 1) of the value at `path` in `text`, or of the end of the container at
// `path` when `at_end` is set. Used only to place an error found after parsing, so it costs nothing
// on the good path. Returns {0, 0} if the path is not in the text.
struct TextPosition {
  std::size_t line = 0;
  std::size_t column = 0;
};
TextPosition locate(std::string_view text, const Path& path, bool at_end);

}  // namespace kestrune::json
