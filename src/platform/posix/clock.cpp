#include "platform/clock.hpp"

#include <ctime>

namespace kestrune::platform {

std::uint64_t unix_now() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec);
}

std::optional<std::int64_t> local_utc_offset_at(std::uint64_t unix_seconds) {
  const auto seconds = static_cast<time_t>(unix_seconds);
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  return static_cast<std::int64_t>(local.tm_gmtoff);
}

}  // namespace kestrune::platform
