// What the server holds for its whole run: the source of secrets chosen at start and the vault path.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "pipeline/source.hpp"
#include "policy/identity.hpp"

namespace kestrune::mcp {

struct ServeState {
  std::unique_ptr<pipeline::SecretSource> source;
  std::string vault_path;
  // The agent every request is made as, fixed for the whole run: a confined agent's broker names
  // its sessions' agent itself. None: KESTRUNE_AGENT_NAME, read at each request.
  std::optional<std::string> agent;
};

// The agent a request of this server is made as.
inline std::string agent_of(const ServeState& state) { return state.agent.value_or(policy::resolve_agent_name()); }

}  // namespace kestrune::mcp
