// The parent-process check: in strict mode, secrets go only to servers started by a host program
// the user named in `allowed_processes`.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "policy/config.hpp"

namespace kestrune::policy {

inline constexpr std::string_view kCannotDetectParent = "cannot detect parent process";

// The check's decision for a mode, an allow list and what is known of the parent (nothing when
// the parent cannot be found). The mode and the entries are lower-cased here.
std::expected<void, std::string> judge_parent_process(std::string_view process_check,
                                                      const std::vector<std::string>& allowed_processes,
                                                      const std::optional<platform::ParentProcess>& parent);

// Which process the check looks at.
enum class Caller {
  kParent,           // the process that started us: the agent host that runs the server
  kNearestNonShell,  // the nearest ancestor that is not a shell: the program that had a shell run us
  kNobody,           // "explain": no agent's host asks, so the check is not judged (it passes)
};

// The process the check looks at for `caller`, found as the check finds it (nothing for kNobody, or
// when it cannot be found). Looked at whether or not the check is on: the person is shown it.
std::optional<platform::ParentProcess> checked_process(Caller caller);

// Returns true iff `name` is a shell's executable name (sh, bash, dash, zsh, fish, cmd.exe,
// powershell.exe, pwsh.exe), compared lower-cased.
bool is_shell(std::string_view name);

// The check under `config`. Errors: "cannot detect parent process", "process not allowed: {name,
// or the path when the name is unknown}". The process table is not looked at while it is off.
std::expected<void, std::string> check_parent_process(const AgentConfig& config, Caller caller = Caller::kParent);
// The same under the configuration read now.
std::expected<void, std::string> check_parent_process(const std::string& vault_path, Caller caller = Caller::kParent);

}  // namespace kestrune::policy
