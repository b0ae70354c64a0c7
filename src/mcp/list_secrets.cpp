#include "mcp/list_secrets.hpp"

#include "audit/log.hpp"
#include "policy/outcome.hpp"
#include "policy/snapshot.hpp"

namespace kestrune::mcp {

SecretReply handle_list_secrets(ServeState& state, const json::Value&) {
  ToolAnswer answer;
  if (auto ready = state.source->refresh(); !ready) {
    answer.text = ready.error();
    return answer;
  }
  const policy::PolicySnapshot policy = policy::read_policy(state.vault_path, agent_of(state));
  answer.kind = ToolAnswer::Kind::kNames;
  answer.outcome = policy::Outcome::kGranted;
  // A desktop application that cannot be reached offers nothing.
  answer.names = state.source->shared_names(policy).value_or(std::vector<std::string>{});
  answer.run_only_names = state.source->run_only_names(policy);
  (void)audit::append_audit(state.vault_path, audit::audit_record(policy.agent, "list_secrets", "-",
                                                                  policy::outcome_code(policy::Outcome::kGranted)));
  return answer;
}

}  // namespace kestrune::mcp
