#include "platform/names.hpp"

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

}  // namespace kestrune::platform
