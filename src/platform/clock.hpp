// The system clock in UTC.
#pragma once
#include <cstdint>

namespace kestrune::platform {

// Current time as whole Unix seconds (UTC), rounded down; 0 for a clock set before 1970.
std::uint64_t unix_now();

}  // namespace kestrune::platform
