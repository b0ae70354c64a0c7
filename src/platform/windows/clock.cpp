#include "platform/clock.hpp"

#include <windows.h>

namespace kestrune::platform {

std::uint64_t unix_now() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  return unix_seconds_from_file_time((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

}  // namespace kestrune::platform
