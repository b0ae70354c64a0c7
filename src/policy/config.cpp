#include "policy/config.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "bridge/token.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "policy/approval_term.hpp"
#include "policy/store.hpp"
#include "text/lower_case.hpp"

namespace kestrune::policy {
namespace {

enum Field : std::size_t {
  kDailyLimit,
  kTtlSecs,
  kDenyCooldownSecs,
  kMaxLeasesPerSecret,
  kProcessCheck,
  kAllowedProcesses,
  kAllowApiKeys,
  kAllowSitePasswords,
  kAllowNotes,
  kAutoAllow,
  kBridgeEnabled,
  kApprovalWaitSecs,
  kApprovalDefault,
};

// Every key is optional; a missing one keeps its default.
constexpr std::array<json::FieldSpec, 13> kFields{{
    {"daily_limit", false},
    {"ttl_secs", false},
    {"deny_cooldown_secs", false},
    {"max_leases_per_secret", false},
    {"process_check", false},
    {"allowed_processes", false},
    {"allow_api_keys", false},
    {"allow_site_passwords", false},
    {"allow_notes", false},
    {"auto_allow", false},
    {"bridge_enabled", false},
    {"approval_wait_secs", false},
    {"approval_default", false},
}};

json::Read<AgentConfig> read_config(const json::Value& v, const json::Path& path) {
  auto fields = json::RecordFields::open(v, path, "AgentConfig", kFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  AgentConfig config;
  fields->read(kDailyLimit, config.daily_limit);
  fields->read(kTtlSecs, config.ttl_secs);
  fields->read(kDenyCooldownSecs, config.deny_cooldown_secs);
  fields->read(kMaxLeasesPerSecret, config.max_leases_per_secret);
  fields->read(kProcessCheck, config.process_check);
  fields->read(kAllowedProcesses, config.allowed_processes);
  fields->read(kAllowApiKeys, config.allow_api_keys);
  fields->read(kAllowSitePasswords, config.allow_site_passwords);
  fields->read(kAllowNotes, config.allow_notes);
  fields->read(kAutoAllow, config.auto_allow);
  fields->read(kBridgeEnabled, config.bridge_enabled);
  fields->read(kApprovalWaitSecs, config.approval_wait_secs);
  fields->read(kApprovalDefault, config.approval_default);
  if (fields->error()) return std::unexpected(*fields->error());
  return config;
}

// A mode the check does not know is most likely a typo of "strict": taken as "off", it would undo
// the very setting the user meant to make, so the file is not valid instead.
bool is_known_process_check(std::string_view mode) {
  const std::string lowered = text::lower_case(mode);
  return lowered.empty() || lowered == "off" || lowered == "strict";
}

std::string unknown_process_check_text(std::string_view mode) {
  return "process_check \"" + std::string(mode) + "\" is neither \"off\" nor \"strict\"";
}

json::OrderedValue config_to_json(const AgentConfig& config) {
  json::OrderedValue v = json::OrderedValue::object();
  v[kFields[kDailyLimit].key] = config.daily_limit;
  v[kFields[kTtlSecs].key] = config.ttl_secs;
  v[kFields[kDenyCooldownSecs].key] = config.deny_cooldown_secs;
  v[kFields[kMaxLeasesPerSecret].key] = config.max_leases_per_secret;
  v[kFields[kProcessCheck].key] = config.process_check;
  v[kFields[kAllowedProcesses].key] = config.allowed_processes;
  v[kFields[kAllowApiKeys].key] = config.allow_api_keys;
  v[kFields[kAllowSitePasswords].key] = config.allow_site_passwords;
  v[kFields[kAllowNotes].key] = config.allow_notes;
  v[kFields[kAutoAllow].key] = config.auto_allow;
  v[kFields[kBridgeEnabled].key] = config.bridge_enabled;
  v[kFields[kApprovalWaitSecs].key] = config.approval_wait_secs;
  if (!config.approval_default.empty()) v[kFields[kApprovalDefault].key] = config.approval_default;
  return v;
}

}  // namespace

AgentConfig load_config(const std::string& vault_path) { return read_config_file(vault_path).value_or(AgentConfig{}); }

std::expected<AgentConfig, ConfigProblem> read_config_file(const std::string& vault_path) {
  const std::string file = store_path(vault_path, kConfigStore);
  const auto text = platform::read_file(file, platform::kMaxCompanionFileBytes);
  if (!text) {
    if (!platform::path_exists(file)) return AgentConfig{};
    return std::unexpected(ConfigProblem{file, text.error().text});
  }
  auto config = json::read_document<AgentConfig>(*text, read_config);
  if (!config) return std::unexpected(ConfigProblem{file, std::move(config.error())});
  if (!is_known_process_check(config->process_check)) {
    return std::unexpected(ConfigProblem{file, unknown_process_check_text(config->process_check)});
  }
  // As with process_check: a typo taken as the default would grant an hour where "once" was meant.
  if (!is_approval_default(config->approval_default)) {
    return std::unexpected(
        ConfigProblem{file, "approval_default \"" + config->approval_default +
                                "\" is neither \"once\" nor a duration such as 10m (at most a day)"});
  }
  return std::move(*config);
}

std::expected<void, std::string> save_config(const std::string& vault_path, const AgentConfig& config) {
  return write_store(vault_path, kConfigStore, config_to_json(config));
}

std::string config_text(const AgentConfig& config) { return json::write_pretty(config_to_json(config)); }

std::string invalid_config_text(const ConfigProblem& problem) {
  return problem.file + " is not valid (" + problem.reason + ")";
}

namespace {

// The one way a setting changes: under the lock, the file read afresh, changed by `change`, and
// written when `change` says it changed anything. An invalid file is left as it is.
std::expected<void, std::string> change_config(const std::string& vault_path,
                                               const std::function<bool(AgentConfig&)>& change) {
  const auto lock = lock_stores(vault_path);
  if (lock.timed_out()) return std::unexpected(std::string(audit::kFilesLockedText));
  auto config = read_config_file(vault_path);
  if (!config) return std::unexpected(invalid_config_text(config.error()) + "; nothing was changed");
  if (!change(*config)) return {};
  return save_config(vault_path, *config);
}

}  // namespace

std::expected<void, std::string> set_daily_limit(const std::string& vault_path, std::uint64_t limit) {
  return change_config(vault_path, [limit](AgentConfig& config) {
    config.daily_limit = limit;
    return true;
  });
}

std::expected<void, std::string> set_approval_wait(const std::string& vault_path, std::uint64_t seconds) {
  return change_config(vault_path, [seconds](AgentConfig& config) {
    config.approval_wait_secs = seconds;
    return true;
  });
}

std::expected<void, std::string> set_auto_allowed(const std::string& vault_path, std::string_view name, bool allowed) {
  return change_config(vault_path, [&](AgentConfig& config) {
    std::vector<std::string>& names = config.auto_allow;
    const bool listed = std::find(names.begin(), names.end(), name) != names.end();
    if (listed == allowed) return false;
    if (allowed) {
      names.emplace_back(name);
    } else {
      std::erase(names, name);
    }
    return true;
  });
}

bool use_bridge(const std::string& vault_path) {
  if (platform::env_var("KESTRUNE_PASSWORD")) return false;
  if (!load_config(vault_path).bridge_enabled) return false;
  // A token file of another user still selects the bridge, so that its error is what the agent sees.
  const auto token = bridge::read_bridge_token(vault_path);
  return !token || token->has_value();
}

}  // namespace kestrune::policy
