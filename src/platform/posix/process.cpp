#include "platform/process.hpp"

#include <unistd.h>

#include "platform/text.hpp"
#include "platform/files.hpp"

namespace kestrune::platform {
namespace {

std::string read_link(const std::string& link) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  return lossy_utf8(target);
}

}  // namespace

std::optional<ParentProcess> parent_process() {
  const pid_t parent = ::getppid();
  if (parent <= 0) return std::nullopt;
  const std::string proc = "/proc/" + std::to_string(parent);

  ParentProcess result;
  result.path = read_link(proc + "/exe");
  // The kernel marks an executable replaced since start with this suffix; it is not part of the name.
  constexpr std::string_view kDeleted = " (deleted)";
  if (result.path.ends_with(kDeleted)) result.path.resize(result.path.size() - kDeleted.size());
  if (!result.path.empty()) {
    result.name = result.path.substr(result.path.rfind('/') + 1);
  } else if (auto comm = read_text_file(proc + "/comm")) {
    result.name = *comm;
    while (!result.name.empty() && result.name.back() == '\n') result.name.pop_back();
  }
  if (result.name.empty() && result.path.empty()) return std::nullopt;
  return result;
}

}  // namespace kestrune::platform
