#include "platform/process.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/files.hpp"
#include "text/utf8.hpp"

namespace kestrune::platform {
namespace {

std::string read_link(const std::string& link) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  return text::lossy_utf8(target);
}

// The name and path of process `id`, or nothing when neither can be read.
std::optional<ParentProcess> describe(pid_t id) {
  const std::string proc = "/proc/" + std::to_string(id);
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

// The parent of process `id` from /proc/{id}/stat, whose second field (the name, in parentheses)
// may itself hold spaces and parentheses: the fields after the last ")" are "state ppid ...".
pid_t parent_of(pid_t id) {
  const auto stat = read_text_file("/proc/" + std::to_string(id) + "/stat");
  if (!stat) return 0;
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return 0;
  const std::size_t ppid_at = stat->find(' ', close + 2);
  if (ppid_at == std::string::npos) return 0;
  return static_cast<pid_t>(std::strtol(stat->c_str() + ppid_at + 1, nullptr, 10));
}

}  // namespace

std::optional<ParentProcess> parent_process() {
  const pid_t parent = ::getppid();
  if (parent <= 0) return std::nullopt;
  return describe(parent);
}

std::optional<ParentProcess> nearest_ancestor(const std::function<bool(const ParentProcess&)>& skip) {
  pid_t id = ::getppid();
  for (int step = 0; step < 64 && id > 0; ++step) {
    auto process = describe(id);
    if (!process) return std::nullopt;
    if (!skip(*process)) return process;
    id = parent_of(id);
  }
  return std::nullopt;
}

std::string own_program_path() { return read_link("/proc/self/exe"); }

std::optional<ParentProcess> describe_process(std::int64_t id) {
  if (id <= 0) return std::nullopt;
  return describe(static_cast<pid_t>(id));
}

}  // namespace kestrune::platform
