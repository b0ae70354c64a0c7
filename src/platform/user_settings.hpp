// What a desktop program keeps for the person's account between its runs, and its start at login.
// Windows: values under HKEY_CURRENT_USER\Software\kestrune-mcp\{program}, and the start at login
// as the value {program} of HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, both
// the account's own. POSIX systems keep neither here: the approver there is a systemd user unit,
// enabled with systemctl, whose vault a file of the person's names.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::platform {

// The value `name` kept for `program`, or nothing when none is kept (or it is not valid Unicode).
std::optional<std::string> remembered_setting(const std::string& program, const std::string& name);

// Keeps `value` as `name` for `program`; the error says why it could not be kept.
std::expected<void, std::string> remember_setting(const std::string& program, const std::string& name,
                                                  const std::string& value);

// The command line this account's login starts `program` with, or nothing when it does not.
std::optional<std::string> login_start(const std::string& program);

// From the next login on, starts this running program's own file, under the name `program`, with
// `args` (quoted by the C runtime's rules); with nothing, no longer. The error says why not.
std::expected<void, std::string> set_login_start(const std::string& program,
                                                 const std::optional<std::vector<std::string>>& args);

}  // namespace kestrune::platform
