// UTC calendar time from Unix seconds: the proleptic Gregorian calendar, no time zone, no leap
// seconds. The audit time stamp and the daily limit's date both come from here, so they agree.
#pragma once
#include <cstdint>
#include <string>

namespace kestrune::audit {

// "YYYY-MM-DD" (the year has at least four digits) of the given second.
std::string utc_date_at(std::uint64_t unix_seconds);

// "YYYY-MM-DDTHH:MM:SSZ" (the year has at least four digits) for the given second.
std::string utc_timestamp_at(std::uint64_t unix_seconds);

// utc_timestamp_at of the current time; a clock before 1970 gives 1970-01-01T00:00:00Z.
std::string utc_timestamp();

}  // namespace kestrune::audit
