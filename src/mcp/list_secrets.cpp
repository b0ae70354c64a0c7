#include "mcp/list_secrets.hpp"

#include "audit/log.hpp"
#include "bridge/operations.hpp"
#include "json/writer.hpp"
#include "mcp/protocol.hpp"
#include "policy/config.hpp"
#include "policy/identity.hpp"
#include "policy/outcome.hpp"
#include "policy/shared_titles.hpp"

namespace kestrune::mcp {

json::Value handle_list_secrets(const ServeState& state, const json::Value& id) {
  std::vector<std::string> names;
  if (state.source == SecretSource::kVault) {
    names = policy::list_shared_titles(state.items.get(), policy::load_config(state.vault_path));
  } else {
    // The desktop application decides what is shared; its order is kept, and a failure is an empty list.
    names = bridge::bridge_list(state.vault_path).value_or(std::vector<std::string>{});
  }
  (void)audit::append_audit(state.vault_path,
                            audit::audit_record(policy::resolve_agent_name(), "list_secrets", "-",
                                                policy::outcome_code(policy::Outcome::kGranted)));
  return tool_text_result(id, json::write_compact(json::Value{{"secrets", names}}));
}

}  // namespace kestrune::mcp
