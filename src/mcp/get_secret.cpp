#include "mcp/get_secret.hpp"

#include "mcp/protocol.hpp"
#include "pipeline/answer_wait.hpp"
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
    case Outcome::kError: return kInternalError;
    case Outcome::kNotFound:
    case Outcome::kDeniedRecordNotShared:
    case Outcome::kGranted: break;
  }
  return kNotFound;
}

}  // namespace

SecretReply handle_get_secret(ServeState& state, const json::Value& id, const std::string& name) {
  const std::string agent = agent_of(state);
  const auto decision = pipeline::request_secret(*state.source, state.vault_path, "get_secret", agent, name);
  if (!decision) return rpc_error(id, kInternalError, decision.error());
  if (decision->outcome == Outcome::kGranted) return tool_text_result(id, decision->text);
  SecretReply reply = rpc_error(id, error_code(decision->outcome), decision->text);
  if (decision->outcome == Outcome::kPendingConfirmation)
    reply.request_id = policy::confirmation_request_id(decision->text);
  return reply;
}

std::optional<SecretReply> ask_get_secret_again(ServeState& state, const json::Value& id, const std::string& name,
                                                const std::string& request_id) {
  if (!pipeline::request_answered(state.vault_path, request_id)) return std::nullopt;
  return handle_get_secret(state, id, name);
}

}  // namespace kestrune::mcp
