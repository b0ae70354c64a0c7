#include "text/duration.hpp"

#include <array>
#include <charconv>
#include <limits>

namespace kestrune::text {
namespace {

struct Unit {
  char letter;
  std::uint64_t seconds;
  std::string_view word;
};
constexpr std::array<Unit, 4> kUnits{
    {{'d', 86400, "day"}, {'h', 3600, "hour"}, {'m', 60, "minute"}, {'s', 1, "second"}}};

}  // namespace

std::optional<std::uint64_t> parse_duration(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const std::string_view digits = text.substr(0, text.size() - 1);
  if (digits.front() < '0' || digits.front() > '9') return std::nullopt;  // from_chars takes no sign, but be plain
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (error != std::errc() || end != digits.data() + digits.size() || n == 0) return std::nullopt;
  for (const Unit& unit : kUnits) {
    if (text.back() != unit.letter) continue;
    if (n > std::numeric_limits<std::uint64_t>::max() / unit.seconds) return std::nullopt;
    return n * unit.seconds;
  }
  return std::nullopt;
}

std::string duration_words(std::uint64_t seconds) {
  for (const Unit& unit : kUnits) {
    if (seconds == 0 || seconds % unit.seconds != 0) continue;
    const std::uint64_t n = seconds / unit.seconds;
    return std::to_string(n) + " " + std::string(unit.word) + (n == 1 ? "" : "s");
  }
  return "0 seconds";
}

}  // namespace kestrune::text
