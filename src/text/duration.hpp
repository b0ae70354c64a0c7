// Lengths of time as a person types and reads them: "30s", "10m", "2h", "1d".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::text {

// The seconds of "{n}{unit}": one or more ASCII digits, then one of s, m, h, d (seconds, minutes,
// hours, days), and nothing else. Nothing for another form, 0 ("0m"), or more seconds than fit.
std::optional<std::uint64_t> parse_duration(std::string_view text);

// The seconds in the largest unit that holds them whole: "1 day", "2 hours", "10 minutes",
// "90 seconds", "1 second".
std::string duration_words(std::uint64_t seconds);

}  // namespace kestrune::text
