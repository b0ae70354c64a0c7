#include "mcp/get_secret.hpp"

#include "pipeline/answer_wait.hpp"
#include "pipeline/decide.hpp"
#include "policy/identity.hpp"
#include "policy/snapshot.hpp"

namespace kestrune::mcp {
namespace {

using policy::Outcome;

SecretReply answer_of(const std::expected<pipeline::Decision, std::string>& decision, const std::string& name) {
  ToolAnswer answer;
  answer.name = name;
  if (!decision) {
    answer.kind = ToolAnswer::Kind::kFailure;
    answer.outcome = Outcome::kError;
    answer.text = decision.error();
    return answer;
  }
  answer.outcome = decision->outcome;
  switch (decision->outcome) {
    case Outcome::kGranted:
      answer.kind = ToolAnswer::Kind::kValue;
      answer.text = decision->value.view();  // wiped with the answer
      break;
    case Outcome::kRunOnly:
      answer.kind = ToolAnswer::Kind::kRunOnly;
      answer.text = decision->message;
      break;
    default:
      answer.kind = ToolAnswer::Kind::kRefusal;
      answer.text = decision->message;
      break;
  }
  answer.request_id = decision->request_id;
  answer.retry_in_seconds = decision->retry_in_seconds;
  return answer;
}

// The tool a call is recorded as, and the kind of request it is.
std::string_view tool_of(pipeline::Recipient recipient) {
  return recipient == pipeline::Recipient::kProgram ? "run" : "get_secret";
}

pipeline::RequestKind kind_of(pipeline::Recipient recipient) {
  pipeline::RequestKind kind;
  kind.recipient = recipient;
  return kind;
}

}  // namespace

SecretReply handle_get_secret(ServeState& state, const json::Value&, const std::string& name,
                              pipeline::Recipient recipient) {
  const policy::PolicySnapshot policy = policy::read_policy(state.vault_path, agent_of(state));
  SecretReply reply = answer_of(pipeline::request_secret(*state.source, state.vault_path, tool_of(recipient), policy,
                                                         name, pipeline::Order::kServer, kind_of(recipient)),
                                name);
  reply.default_wait_seconds = policy.config.approval_wait_secs;
  return reply;
}

std::optional<SecretReply> ask_get_secret_again(ServeState& state, const json::Value&, const std::string& name,
                                                const std::string& request_id, pipeline::Recipient recipient) {
  if (!pipeline::request_answered(state.vault_path, request_id)) return std::nullopt;
  return answer_of(pipeline::decide_after_wait(*state.source, state.vault_path, tool_of(recipient),
                                               policy::read_policy(state.vault_path, agent_of(state)), name,
                                               pipeline::Order::kServer, kind_of(recipient)),
                   name);
}

void record_wait_end(ServeState& state, const std::string& name, WaitEnd end, pipeline::Recipient recipient) {
  const auto ended = end == WaitEnd::kTimedOut    ? pipeline::WaitEnded::kTimedOut
                     : end == WaitEnd::kCancelled ? pipeline::WaitEnded::kCancelled
                                                  : pipeline::WaitEnded::kInputClosed;
  pipeline::record_wait_end(state.vault_path, tool_of(recipient), agent_of(state), name, ended);
}

}  // namespace kestrune::mcp
