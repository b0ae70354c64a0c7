// "config" and "set-limit": showing the policy in effect and changing the daily limit.
#include <charconv>
#include <string>
#include <optional>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "policy/config.hpp"

namespace kestrune::cli {
namespace {

constexpr std::string_view kSetLimitUsage = "usage: set-limit <number>";

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string config_lines(const policy::AgentConfig& c) {
  return "daily_limit=" + std::to_string(c.daily_limit) + "\n" +
         "ttl_secs=" + std::to_string(c.ttl_secs) + "\n" +
         "deny_cooldown_secs=" + std::to_string(c.deny_cooldown_secs) + "\n" +
         "max_leases_per_secret=" + std::to_string(c.max_leases_per_secret) + "\n" +
         "process_check=" + c.process_check + "\n" +
         "allowed_processes=" + join(c.allowed_processes, ",");
}

std::string limit_set_line(std::uint64_t limit) { return "daily_limit set to " + std::to_string(limit); }

// An optional single "+", then one or more ASCII digits and nothing else, at most 2^64 - 1.
std::optional<std::uint64_t> parse_limit(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

int run_config(const Invocation& invocation) {
  print_line(config_lines(policy::load_config(invocation.vault_path)));
  return kExitOk;
}

int run_set_limit(const Invocation& invocation) {
  const std::optional<std::uint64_t> limit = parse_limit(invocation.operand(1));
  if (!limit) return fail(kSetLimitUsage);
  if (auto saved = policy::set_daily_limit(invocation.vault_path, *limit); !saved) return fail(saved.error());
  print_line(limit_set_line(*limit));
  return kExitOk;
}

}  // namespace kestrune::cli
