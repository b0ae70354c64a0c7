#include "platform/clock.hpp"

#include <windows.h>

#include <ctime>

namespace kestrune::platform {

std::uint64_t unix_now() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  return unix_seconds_from_file_time((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

std::optional<std::int64_t> local_utc_offset_at(std::uint64_t unix_seconds) {
  const auto seconds = static_cast<__time64_t>(unix_seconds);
  tm local{};
  if (_localtime64_s(&local, &seconds) != 0) return std::nullopt;
  // The local calendar time read back as if it were UTC is the offset ahead of the real UTC second.
  const __time64_t as_utc = _mkgmtime64(&local);
  if (as_utc == -1) return std::nullopt;
  return static_cast<std::int64_t>(as_utc - seconds);
}

}  // namespace kestrune::platform
