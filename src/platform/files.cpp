// The parts of file reading that are the same on every system.
#include "platform/files.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/names.hpp"
#include "text/paths.hpp"

namespace kestrune::platform {
namespace {

// The part of `path` up to and including its last separator: its folder as a prefix of names
// ("" for a bare name).
std::string folder_prefix_of(const std::string& path) {
  const char* separators = text::kNativePathStyle == text::PathStyle::kWindows ? "/\\" : "/";
  const std::size_t cut = path.find_last_of(separators);
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

std::string too_large_text(std::uint64_t max_bytes) {
  return "file is larger than " + std::to_string(max_bytes) + " bytes";
}

std::string numbered_error_text(std::string_view message, int error_number) {
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

std::expected<std::string, ReadFailure> read_file(const std::string& path, std::uint64_t max_bytes) {
  auto read = read_file_unless_known(path, std::nullopt, max_bytes);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move((*read)->text);
}

std::expected<void, std::string> write_file_atomic(const std::string& path, std::string_view bytes) {
  auto written = write_file_atomic_identified(path, bytes);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

PieceReader::PieceReader(PieceReader&& other) noexcept
    : native_(std::exchange(other.native_, -1)), max_bytes_(other.max_bytes_), read_(other.read_) {}

PieceReader& PieceReader::operator=(PieceReader&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, -1);
    max_bytes_ = other.max_bytes_;
    read_ = other.read_;
  }
  return *this;
}

PieceReader::~PieceReader() { close(); }

std::expected<std::string, std::string> read_text_file(const std::string& path) {
  auto content = read_file(path);
  if (!content) return std::unexpected(std::move(content.error().text));
  return std::move(*content);
}

std::vector<std::string> paths_starting_with(const std::string& prefix) {
  const std::string head = folder_prefix_of(prefix);
  const std::string start = prefix.substr(head.size());
  // Through UTF-8 paths, which the library turns into the system's own form on every platform.
  const std::u8string folder(head.begin(), head.end());
  std::vector<std::string> found;
  std::error_code error;
  for (std::filesystem::directory_iterator
           it(head.empty() ? std::filesystem::path(u8".") : std::filesystem::path(folder), error),
       end;
       !error && it != end; it.increment(error)) {
    const std::u8string name = it->path().filename().u8string();
    if (std::string_view(reinterpret_cast<const char*>(name.data()), name.size()).starts_with(start)) {
      found.push_back(head + std::string(name.begin(), name.end()));
    }
  }
  std::ranges::sort(found);
  return found;
}

void remove_abandoned_temporaries_beside(const std::string& path) {
  const std::string folder = folder_prefix_of(path);
  for (const std::string& entry : paths_starting_with(folder)) {
    if (is_temporary_name(std::string_view(entry).substr(folder.size()))) remove_if_abandoned(entry);
  }
}

}  // namespace kestrune::platform
