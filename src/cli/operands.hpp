// Reading operands that the console's commands share.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune::cli {

// An optional single "+", then one or more ASCII digits and nothing else, at most 2^64 - 1
// (leading zeros allowed: 007 is 7). No white space, no "-", no separators.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

}  // namespace kestrune::cli
