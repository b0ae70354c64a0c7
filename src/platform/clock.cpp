/*
 * Converts Windows file times to Unix seconds by plain integer arithmetic.
 */
#include "platform/clock.hpp"

namespace kestrune::platform {

std::uint64_t unix_seconds_from_file_time(std::uint64_t ticks) {
  constexpr std::uint64_t kTicksAt1970 = 116444736000000000ull;
  constexpr std::uint64_t kTicksPerSecond = 10000000ull;
  // The unsigned subtraction below would wrap to a huge count.
  if (ticks < kTicksAt1970) return 0;
  return (ticks - kTicksAt1970) / kTicksPerSecond;
}

}  // namespace kestrune::platform
