// "config", "set-limit" and "set-wait": showing the policy in effect and changing the daily limit
// and the default wait for an answer.
#include <optional>
#include <string>

#include "bridge/token.hpp"
#include "cli/commands.hpp"
#include "cli/operands.hpp"
#include "cli/output.hpp"
#include "platform/memory.hpp"
#include "policy/config.hpp"
#include "text/paths.hpp"
#include "vault/agent_key_file.hpp"

namespace kestrune::cli {
namespace {

constexpr std::string_view kSetLimitUsage = "usage: set-limit <number>";
constexpr std::string_view kSetWaitUsage = "usage: set-wait <seconds> (0 to 600)";

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += displayed(parts[i]);
  }
  return out;
}

std::string config_lines(const policy::AgentConfig& c) {
  return "daily_limit=" + std::to_string(c.daily_limit) + "\n" + "ttl_secs=" + std::to_string(c.ttl_secs) + "\n" +
         "deny_cooldown_secs=" + std::to_string(c.deny_cooldown_secs) + "\n" +
         "max_leases_per_secret=" + std::to_string(c.max_leases_per_secret) + "\n" +
         "approval_wait_secs=" + std::to_string(c.approval_wait_secs) + "\n" +
         // Only when set: unset, a plain approval is ttl_secs, as the line above says.
         (c.approval_default.empty() ? std::string() : "approval_default=" + c.approval_default + "\n") +
         "process_check=" + displayed(c.process_check) + "\n" + "allowed_processes=" + join(c.allowed_processes, ",");
}

std::string limit_set_line(std::uint64_t limit) { return "daily_limit set to " + std::to_string(limit); }

// After the settings: which kind of agent key the vault has, since what an approval needs and what
// an agent holding the key can read depend on it. "agent key: sealed", "full access" or "none".
std::string agent_key_line(const std::string& vault_path) {
  const auto document = vault::read_agent_key_document(vault_path);
  if (!document) return "agent key: unreadable (" + displayed(document.error()) + ")";
  return "agent key: " + std::string(vault::agent_key_kind_text(*document));
}

// With a sealed agent key, a bridge token beside the vault is a way around it: in bridge mode the
// desktop application hands a value to whoever presents the token, and any process running as the
// user can read the file. Said on standard error after the settings; nothing when there is none.
std::optional<std::string> bridge_token_warning(const std::string& vault_path) {
  if (vault::sealed_file_of(vault::read_agent_key_document(vault_path).value_or(std::nullopt)) == nullptr) {
    return std::nullopt;
  }
  auto token = bridge::read_bridge_token(vault_path);
  if (token && !token->has_value()) return std::nullopt;  // no file, or an empty one
  if (token) platform::wipe_string(**token);
  return "warning: a bridge token is beside the vault (" +
         text::companion_path(vault_path, bridge::kBridgeTokenFileName) +
         "): in bridge mode that file is the whole credential, which the sealed agent key does not cover";
}

}  // namespace

namespace {

// The configuration in effect, after saying so when an invalid file was set aside for the defaults.
policy::AgentConfig config_in_effect(const std::string& vault_path) {
  auto config = policy::read_config_file(vault_path);
  if (config) return std::move(*config);
  print_error_line("warning: " + policy::invalid_config_text(config.error()) + "; the defaults apply");
  return policy::AgentConfig{};
}

}  // namespace

void warn_if_config_invalid(const std::string& vault_path) { (void)config_in_effect(vault_path); }

int run_config(const Invocation& invocation) {
  const policy::AgentConfig config = config_in_effect(invocation.vault_path);
  if (invocation.arguments.has("--json")) {
    print_line(policy::config_text(config));
  } else {
    print_line(config_lines(config));
    print_line(agent_key_line(invocation.vault_path));
  }
  if (auto warning = bridge_token_warning(invocation.vault_path)) print_error_line(*warning);
  return kExitOk;
}

int run_set_limit(const Invocation& invocation) {
  const std::optional<std::uint64_t> limit = parse_unsigned(invocation.operand(1));
  if (!limit) return fail(kSetLimitUsage);
  if (auto saved = policy::set_daily_limit(invocation.vault_path, *limit); !saved) return fail(saved.error());
  print_line(limit_set_line(*limit));
  return kExitOk;
}

int run_set_wait(const Invocation& invocation) {
  const std::optional<std::uint64_t> seconds = parse_unsigned(invocation.operand(1));
  if (!seconds || *seconds > policy::kMaxApprovalWaitSecs) return fail(kSetWaitUsage);
  if (auto saved = policy::set_approval_wait(invocation.vault_path, *seconds); !saved) return fail(saved.error());
  print_line("approval_wait_secs set to " + std::to_string(*seconds));
  return kExitOk;
}

}  // namespace kestrune::cli
