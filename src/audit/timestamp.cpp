#include "audit/timestamp.hpp"

#include "platform/clock.hpp"

namespace kestrune::audit {
namespace {

struct UtcTime {
  std::uint64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
};

// `value` in decimal, zero-padded to at least `width` digits.
std::string padded(std::uint64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

UtcTime utc_time_at(std::uint64_t unix_seconds) {
  constexpr std::uint64_t kSecondsPerDay = 86400;
  const std::uint64_t days = unix_seconds / kSecondsPerDay;
  const std::uint64_t second_of_day = unix_seconds % kSecondsPerDay;

  // Days to civil date counted in 400-year eras that start on 1 March 0000, so that the leap day
  // is the last day of its year. Unsigned throughout: the clock never goes before 1970.
  const std::uint64_t z = days + 719468;  // days from 0000-03-01 to 1970-01-01
  const std::uint64_t era = z / 146097;
  const std::uint64_t day_of_era = z - era * 146097;
  const std::uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t month_from_march = (5 * day_of_year + 2) / 153;

  UtcTime t;
  t.day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  t.month = static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  t.year = year_of_era + era * 400 + (t.month <= 2 ? 1 : 0);
  t.hour = static_cast<unsigned>(second_of_day / 3600);
  t.minute = static_cast<unsigned>(second_of_day / 60 % 60);
  t.second = static_cast<unsigned>(second_of_day % 60);
  return t;
}

std::string date_text(const UtcTime& t) {
  return padded(t.year, 4) + "-" + padded(t.month, 2) + "-" + padded(t.day, 2);
}

}  // namespace

std::string utc_date_at(std::uint64_t unix_seconds) { return date_text(utc_time_at(unix_seconds)); }

std::string utc_timestamp_at(std::uint64_t unix_seconds) {
  const UtcTime t = utc_time_at(unix_seconds);
  return date_text(t) + "T" + padded(t.hour, 2) + ":" + padded(t.minute, 2) + ":" + padded(t.second, 2) + "Z";
}

std::string local_and_utc_timestamp_at(std::uint64_t unix_seconds) {
  return local_and_utc_timestamp_at(unix_seconds, platform::local_utc_offset_at(unix_seconds));
}

std::string local_and_utc_timestamp_at(std::uint64_t unix_seconds, std::optional<std::int64_t> offset) {
  const std::string utc = utc_timestamp_at(unix_seconds);
  // Offsets past a day are no time zone's; a local time before 1970 cannot be told here.
  if (!offset || *offset > 86400 || *offset < -86400 ||
      (*offset < 0 && static_cast<std::uint64_t>(-*offset) > unix_seconds))
    return utc;
  const UtcTime t = utc_time_at(unix_seconds + static_cast<std::uint64_t>(*offset));
  const std::uint64_t east = static_cast<std::uint64_t>(*offset < 0 ? -*offset : *offset);
  return date_text(t) + " " + padded(t.hour, 2) + ":" + padded(t.minute, 2) + ":" + padded(t.second, 2) + " " +
         (*offset < 0 ? "-" : "+") + padded(east / 3600, 2) + ":" + padded(east / 60 % 60, 2) + " (" + utc + ")";
}

std::string utc_timestamp() { return utc_timestamp_at(platform::unix_now()); }

}  // namespace kestrune::audit
