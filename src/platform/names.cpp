#include "platform/names.hpp"

#include <algorithm>

#include "platform/random.hpp"

namespace kestrune::platform {

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string temporary_path_for(const std::string& path, std::uint64_t process_id) {
  std::uint8_t noise[6];
  random_bytes(noise);
  return path + ".tmp-" + std::to_string(process_id) + "-" + lower_hex(noise);
}

bool is_temporary_name(std::string_view file_name) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr std::size_t kNoiseDigits = 12;
  const std::size_t mark = file_name.rfind(kMark);
  if (mark == std::string_view::npos || mark == 0) return false;
  std::string_view rest = file_name.substr(mark + kMark.size());
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos) return false;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto is_hex = [&](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); };
  if (!std::ranges::all_of(rest.substr(0, dash), is_digit)) return false;
  rest.remove_prefix(dash + 1);
  return rest.size() == kNoiseDigits && std::ranges::all_of(rest, is_hex);
}

}  // namespace kestrune::platform
