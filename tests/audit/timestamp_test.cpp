#include "audit/timestamp.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kestrune::audit {
namespace {

TEST(UtcTimestamp, FollowsTheGregorianCalendarInUtc) {
  const struct {
    std::uint64_t seconds;
    const char* ts;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},  // also what a clock before 1970 gives
      {59, "1970-01-01T00:00:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},  // 2000 was a leap year
      {1772874300, "2026-03-07T09:05:00Z"},
      {1835481599, "2028-02-29T23:59:59Z"},
      {1835481600, "2028-03-01T00:00:00Z"},
      {4107542399, "2100-02-28T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"},     // 2100 is not
      {253402300800, "10000-01-01T00:00:00Z"},  // the year grows past four digits
  };
  for (const auto& c : cases) EXPECT_EQ(utc_timestamp_at(c.seconds), c.ts) << c.seconds;
}

TEST(UtcTimestamp, LargestClockValueStillFormats) {
  EXPECT_EQ(utc_timestamp_at(18446744073709551615ull), "584554051223-11-09T07:00:15Z");
}

TEST(UtcTimestamp, DateIsTheTimestampsFirstPart) {
  for (const std::uint64_t s : {0ull, 951868799ull, 4107542400ull}) {
    EXPECT_EQ(utc_date_at(s), utc_timestamp_at(s).substr(0, 10)) << s;
  }
  EXPECT_EQ(utc_timestamp().size(), 20u);
}

}  // namespace
// The local time for the person, with the UTC time stamp beside it; only UTC when the offset is not known
// or no time zone's.
TEST(LocalAndUtcTimestamp, ShowsTheLocalTimeWithItsOffsetAndUtcBeside) {
  const struct {
    std::uint64_t seconds;
    std::optional<std::int64_t> offset;
    const char* shown;
  } cases[] = {
      {1798943196, 3600, "2027-01-03 03:26:36 +01:00 (2027-01-03T02:26:36Z)"},
      {1798943196, -(5 * 3600 + 30 * 60), "2027-01-02 20:56:36 -05:30 (2027-01-03T02:26:36Z)"},
      {1798943196, 0, "2027-01-03 02:26:36 +00:00 (2027-01-03T02:26:36Z)"},
      {1798943196, std::nullopt, "2027-01-03T02:26:36Z"},
      {1798943196, 90000, "2027-01-03T02:26:36Z"},
      {10, -3600, "1970-01-01T00:00:10Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(local_and_utc_timestamp_at(c.seconds, c.offset), c.shown) << c.seconds;
}

}  // namespace kestrune::audit
