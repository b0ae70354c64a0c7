// AgentConfig: the policy settings in the file beside the vault, how they are read and
// written, and the choice of the desktop bridge as the source of secrets.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::policy {

// Declared, written and shown in this order.
struct AgentConfig {
  std::uint64_t daily_limit = 50;           // get_secret records per agent per UTC day; 0 = no limit
  std::uint64_t ttl_secs = 3600;            // lifetime of a grant made by an approval
  std::uint64_t deny_cooldown_secs = 600;   // lifetime of a denial
  std::uint64_t max_leases_per_secret = 3;  // live grants of one secret over all agents; 0 = no limit
  std::string process_check = "off";  // "off"/empty or "strict", in any case; any other value makes the file not valid
  std::vector<std::string> allowed_processes;
  bool allow_api_keys = true;           // items without a URL
  bool allow_site_passwords = false;    // items with a URL
  bool allow_notes = true;              // items with notes
  std::vector<std::string> auto_allow;  // secret names handed out without grant or confirmation
  bool bridge_enabled = true;
  std::uint64_t approval_wait_secs = 0;  // how long a get_secret call without wait_seconds waits for an answer
  // What a plain approval (a dialog's Approve, "watch --ask"'s y, "approve" without a choice)
  // grants: "once", a duration ("10m", at most a day), or empty for `ttl_secs`. Any other value makes
  // the file not valid. Written only when set, so a file without it stays as it was.
  std::string approval_default;

  bool operator==(const AgentConfig&) const = default;
};

// The configuration in the file, or every default when the file is missing or unreadable in any
// way (one wrong type anywhere, a repeated key, a byte-order mark, trailing text). Never fails.
AgentConfig load_config(const std::string& vault_path);

// Writes every field (approval_default only when set). Fails with "write config: {file}: " and the system's text.
std::expected<void, std::string> save_config(const std::string& vault_path, const AgentConfig& config);

// The settings as the file holds them (pretty-printed, declared order).
std::string config_text(const AgentConfig& config);

// A configuration file that exists and that load_config reads as the defaults all the same: the
// silent fallback hides a typo that undoes a strict setting, so the human is told.
struct ConfigProblem {
  std::string file;
  std::string reason;  // the reader's or the system's text
};

// The configuration: the defaults when the file is missing, or the problem of a file that exists
// and cannot be read or is not valid (a `process_check` other than "off", "strict" or empty, in any
// letter case, and an `approval_default` that is neither "once" nor a duration, included). load_config is this with
// every problem read as the defaults.
std::expected<AgentConfig, ConfigProblem> read_config_file(const std::string& vault_path);

// "{file} is not valid ({reason})".
std::string invalid_config_text(const ConfigProblem& problem);

// The set-limit cycle: loads the configuration, replaces `daily_limit` and saves the whole record,
// holding the store lock so that a concurrent writer's change is not lost. Refuses, changing
// nothing, when the file exists and is not valid: saving would throw the user's other settings away.
std::expected<void, std::string> set_daily_limit(const std::string& vault_path, std::uint64_t limit);

// The longest approval_wait_secs (and get_secret's wait_seconds): a host that waits longer than
// ten minutes for a tool is rare, and a person away that long answers in the queue anyway.
inline constexpr std::uint64_t kMaxApprovalWaitSecs = 600;

// The set-wait cycle: as set_daily_limit, for `approval_wait_secs` (at most kMaxApprovalWaitSecs;
// the caller checks).
std::expected<void, std::string> set_approval_wait(const std::string& vault_path, std::uint64_t seconds);

// Under the lock: puts `name` on auto_allow (once), or takes every entry equal to it off. The same
// errors as set_daily_limit.
std::expected<void, std::string> set_auto_allowed(const std::string& vault_path, std::string_view name, bool allowed);

// Whether secrets come from the desktop bridge: not when KESTRUNE_PASSWORD is set (even empty),
// not when the configuration disables the bridge, otherwise iff the bridge token file holds a token.
bool use_bridge(const std::string& vault_path);

}  // namespace kestrune::policy
