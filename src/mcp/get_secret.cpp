#include "mcp/get_secret.hpp"

#include "mcp/protocol.hpp"
#include "pipeline/decide.hpp"
#include "policy/identity.hpp"

namespace kestrune::mcp {
namespace {

using policy::Outcome;

std::int64_t error_code(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPendingConfirmation: return kPendingConfirmation;
    case Outcome::kDeniedByUser: return kDeniedByUser;
    case Outcome::kRateLimited: return kRateLimited;
    case Outcome::kProcessDenied: return kProcessDenied;
    case Outcome::kCategoryDenied: return kCategoryDenied;
    case Outcome::kBridgeError: return kBridgeError;
    case Outcome::kNotFound:
    case Outcome::kDeniedRecordNotShared:
    case Outcome::kGranted: break;
  }
  return kNotFound;
}

}  // namespace

json::Value handle_get_secret(ServeState& state, const json::Value& id, const std::string& name) {
  const std::string agent = policy::resolve_agent_name();
  const auto decision = pipeline::request_secret(*state.source, state.vault_path, "get_secret", agent, name);
  if (!decision) return rpc_error(id, kInternalError, decision.error());
  if (decision->outcome == Outcome::kGranted) return tool_text_result(id, decision->text);
  return rpc_error(id, error_code(decision->outcome), decision->text);
}

}  // namespace kestrune::mcp
