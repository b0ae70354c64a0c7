// The parts of file reading that are the same on every system.
#include "platform/files.hpp"

namespace kestrune::platform {

std::string too_large_text(std::uint64_t max_bytes) {
  return "file is larger than " + std::to_string(max_bytes) + " bytes";
}

std::expected<std::string, std::string> read_text_file(const std::string& path) {
  auto content = read_file(path);
  if (!content) return std::unexpected(std::move(content.error().text));
  return std::move(*content);
}

}  // namespace kestrune::platform
