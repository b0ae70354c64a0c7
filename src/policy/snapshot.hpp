// The policy one decision is made under, read once at its start: who asks, the configuration and
// the environment's allow list. Every step of the decision is then judged by the same reading, so
// a configuration rewritten meanwhile is seen whole by the next request, never half by this one.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "policy/config.hpp"

namespace kestrune::policy {

struct PolicySnapshot {
  std::string agent;                        // resolve_agent_name(), or the broker's name for it
  AgentConfig config;                       // load_config()
  std::vector<std::string> env_allow_list;  // env_allow_list()

  // Returns true iff `secret` is in KESTRUNE_AGENT_ALLOW (byte for byte).
  bool in_env_allow_list(std::string_view secret) const;
  // Returns true iff `secret` is in KESTRUNE_AGENT_ALLOW or, failing that, in the configuration's
  // `auto_allow` (byte for byte; the requested name is not trimmed).
  bool auto_allowed(std::string_view secret) const;
};

// The agent's name, the configuration beside `vault_path` and the environment's allow list, now.
PolicySnapshot read_policy(const std::string& vault_path);
// The same for `agent`, named by whoever serves it (a confined agent's broker) rather than by
// KESTRUNE_AGENT_NAME.
PolicySnapshot read_policy(const std::string& vault_path, std::string agent);

}  // namespace kestrune::policy
