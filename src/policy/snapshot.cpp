#include "policy/snapshot.hpp"

#include <algorithm>
#include <utility>

#include "policy/identity.hpp"

namespace kestrune::policy {
namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool PolicySnapshot::in_env_allow_list(std::string_view secret) const { return contains(env_allow_list, secret); }

bool PolicySnapshot::auto_allowed(std::string_view secret) const {
  return in_env_allow_list(secret) || contains(config.auto_allow, secret);
}

PolicySnapshot read_policy(const std::string& vault_path) { return read_policy(vault_path, resolve_agent_name()); }

PolicySnapshot read_policy(const std::string& vault_path, std::string agent) {
  return {std::move(agent), load_config(vault_path), env_allow_list()};
}

}  // namespace kestrune::policy
