#include "platform/paths.hpp"

namespace kestrune::platform {
namespace {

constexpr char kSeparator = '/';

// Index one past the end of the path once trailing separators are dropped.
std::size_t end_without_trailing_separators(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == kSeparator) --end;
  return end;
}

}  // namespace

std::string companion_path(std::string_view vault_path, std::string_view file_name) {
  const std::size_t end = end_without_trailing_separators(vault_path);
  const std::size_t slash = vault_path.substr(0, end).rfind(kSeparator);
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view component = vault_path.substr(start, end - start);
  if (component.empty() || component == "..") return std::string(vault_path);

  std::string_view stem = component;
  const std::size_t dot = component.rfind('.');
  if (dot != std::string_view::npos && dot != 0) stem = component.substr(0, dot);

  std::string result(vault_path.substr(0, start));
  result.append(stem);
  result.push_back('.');
  result.append(file_name);
  return result;
}

std::string directory_of(std::string_view path) {
  const std::size_t slash = path.rfind(kSeparator);
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace kestrune::platform
