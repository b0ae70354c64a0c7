// The system clock in UTC.
#pragma once
#include <cstdint>

namespace kestrune::platform {

// Current time as whole Unix seconds (UTC), rounded down; 0 for a clock set before 1970.
std::uint64_t unix_now();

// Whole Unix seconds of a Windows file time (100-nanosecond ticks since 1601-01-01 UTC), rounded
// down; 0 before 1970.
std::uint64_t unix_seconds_from_file_time(std::uint64_t ticks);

}  // namespace kestrune::platform
