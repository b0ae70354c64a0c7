#include "text/duration.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrune::text {
namespace {

TEST(Duration, ReadsANumberAndOneUnit) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> seconds;
  } cases[] = {
      {"30s", 30},
      {"10m", 600},
      {"2h", 7200},
      {"1d", 86400},
      {"007m", 420},
      {"0s", std::nullopt},
      {"10", std::nullopt},
      {"m", std::nullopt},
      {"", std::nullopt},
      {"+5m", std::nullopt},
      {"-5m", std::nullopt},
      {" 5m", std::nullopt},
      {"5 m", std::nullopt},
      {"5M", std::nullopt},
      {"5ms", std::nullopt},
      {"1.5h", std::nullopt},
      {"99999999999999999999s", std::nullopt},
      {"999999999999999999d", std::nullopt},  // fits as days, not as seconds
  };
  for (const auto& c : cases) EXPECT_EQ(parse_duration(c.text), c.seconds) << c.text;
}

TEST(Duration, WordsUseTheLargestWholeUnit) {
  EXPECT_EQ(duration_words(86400), "1 day");
  EXPECT_EQ(duration_words(7200), "2 hours");
  EXPECT_EQ(duration_words(600), "10 minutes");
  EXPECT_EQ(duration_words(90), "90 seconds");
  EXPECT_EQ(duration_words(1), "1 second");
  EXPECT_EQ(duration_words(0), "0 seconds");
}

}  // namespace
}  // namespace kestrune::text
