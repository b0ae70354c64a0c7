#include "policy/process_check.hpp"

#include <algorithm>
#include <array>

#include "policy/config.hpp"
#include "text/lower_case.hpp"

namespace kestrune::policy {
namespace {

constexpr std::string_view kProcessNotAllowed = "process not allowed: ";

bool entry_admits(const std::string& entry, const std::string& name, const std::string& path) {
  return entry == name || entry == path || path.ends_with(entry);
}

}  // namespace

std::expected<void, std::string> judge_parent_process(std::string_view process_check,
                                                      const std::vector<std::string>& allowed_processes,
                                                      const std::optional<platform::ParentProcess>& parent) {
  const std::string mode = text::lower_case(process_check);
  if (mode.empty() || mode == "off") return {};
  const bool strict = mode == "strict";
  if (!parent || (parent->name.empty() && parent->path.empty())) {
    if (strict) return std::unexpected(std::string(kCannotDetectParent));
    return {};
  }

  const std::string name = text::lower_case(parent->name);
  const std::string path = text::lower_case(parent->path);
  for (const std::string& entry : allowed_processes) {
    if (entry_admits(text::lower_case(entry), name, path)) return {};
  }
  if (strict)
    return std::unexpected(std::string(kProcessNotAllowed) + (parent->name.empty() ? parent->path : parent->name));
  return {};
}

bool is_shell(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kShells{"sh",   "bash",    "dash",           "zsh",
                                                           "fish", "cmd.exe", "powershell.exe", "pwsh.exe"};
  const std::string lowered = text::lower_case(name);
  return std::find(kShells.begin(), kShells.end(), lowered) != kShells.end();
}

std::expected<void, std::string> check_parent_process(const std::string& vault_path, Caller caller) {
  return check_parent_process(load_config(vault_path), caller);
}

std::expected<void, std::string> check_parent_process(const AgentConfig& config, Caller caller) {
  // The process table is not looked at while the check is off.
  if (const std::string mode = text::lower_case(config.process_check); mode.empty() || mode == "off") return {};
  if (caller == Caller::kNobody) return {};
  return judge_parent_process(config.process_check, config.allowed_processes, checked_process(caller));
}

std::optional<platform::ParentProcess> checked_process(Caller caller) {
  switch (caller) {
    case Caller::kParent: return platform::parent_process();
    case Caller::kNearestNonShell:
      return platform::nearest_ancestor([](const platform::ParentProcess& p) { return is_shell(p.name); });
    case Caller::kNobody: break;
  }
  return std::nullopt;
}

}  // namespace kestrune::policy
