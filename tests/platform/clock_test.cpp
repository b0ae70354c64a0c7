#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune::platform {
namespace {

TEST(UnixSecondsFromFileTime, CountsWholeSecondsSince1970) {
  constexpr std::uint64_t k1970 = 116444736000000000ull;
  struct Case {
    std::uint64_t ticks;
    std::uint64_t seconds;
  };
  const std::vector<Case> cases = {
      {0, 0},
      {k1970 - 1, 0},  // before 1970
      {k1970, 0},
      {k1970 + 9999999, 0},  // rounded down
      {k1970 + 10000000, 1},
      {k1970 + 17653584000000000ull, 1765358400},  // 2025-12-10T09:20:00Z
      {~0ull, (~0ull - k1970) / 10000000},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_seconds_from_file_time(c.ticks), c.seconds) << c.ticks;
}

}  // namespace
}  // namespace kestrune::platform
