// UTC calendar time from Unix seconds: the proleptic Gregorian calendar, no time zone, no leap
// seconds. The audit time stamp and the daily limit's date both come from here, so they agree.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::audit {

// "YYYY-MM-DD" (the year has at least four digits) of the given second.
std::string utc_date_at(std::uint64_t unix_seconds);

// "YYYY-MM-DDTHH:MM:SSZ" (the year has at least four digits) for the given second.
std::string utc_timestamp_at(std::uint64_t unix_seconds);

// "YYYY-MM-DD HH:MM:SS +HH:MM" of the given second in the local time zone, then the UTC time stamp
// in parentheses: "2027-01-03 03:26:36 +01:00 (2027-01-03T02:26:36Z)". Only the UTC one when the
// offset is not known.
std::string local_and_utc_timestamp_at(std::uint64_t unix_seconds);
// The same with the offset given (seconds east of UTC).
std::string local_and_utc_timestamp_at(std::uint64_t unix_seconds, std::optional<std::int64_t> offset);

// utc_timestamp_at of the current time; a clock before 1970 gives 1970-01-01T00:00:00Z.
std::string utc_timestamp();

}  // namespace kestrune::audit
