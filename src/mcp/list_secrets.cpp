#include "mcp/list_secrets.hpp"

#include "audit/log.hpp"
#include "json/writer.hpp"
#include "mcp/protocol.hpp"
#include "policy/identity.hpp"
#include "policy/outcome.hpp"

namespace kestrune::mcp {

json::Value handle_list_secrets(ServeState& state, const json::Value& id) {
  if (auto ready = state.source->refresh(); !ready) return rpc_error(id, kInternalError, ready.error());
  const std::vector<std::string> names = state.source->shared_names(state.vault_path);
  (void)audit::append_audit(state.vault_path, audit::audit_record(agent_of(state), "list_secrets", "-",
                                                                  policy::outcome_code(policy::Outcome::kGranted)));
  return tool_text_result(id, json::write_compact(json::Value{{"secrets", names}}));
}

}  // namespace kestrune::mcp
