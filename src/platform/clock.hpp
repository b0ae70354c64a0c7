// The system clock in UTC.
#pragma once
#include <cstdint>
#include <optional>

namespace kestrune::platform {

// Current time as whole Unix seconds (UTC), rounded down; 0 for a clock set before 1970.
std::uint64_t unix_now();

// The local time zone's offset from UTC at that second (east positive), in seconds, or nothing when
// the system cannot say.
std::optional<std::int64_t> local_utc_offset_at(std::uint64_t unix_seconds);

// Whole Unix seconds of a Windows file time (100-nanosecond ticks since 1601-01-01 UTC), rounded
// down; 0 before 1970.
std::uint64_t unix_seconds_from_file_time(std::uint64_t ticks);

}  // namespace kestrune::platform
