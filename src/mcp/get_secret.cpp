#include "mcp/get_secret.hpp"

#include <algorithm>

#include "audit/log.hpp"
#include "bridge/operations.hpp"
#include "mcp/protocol.hpp"
#include "policy/caller_check.hpp"
#include "policy/category.hpp"
#include "policy/config.hpp"
#include "policy/denials.hpp"
#include "policy/grants.hpp"
#include "policy/identity.hpp"
#include "policy/pending.hpp"

namespace kestrune::mcp {
namespace {

using policy::Outcome;

constexpr std::string_view kSecretNotFound = "secret not found";
constexpr std::string_view kNotOfferedByBridge = "record is not available to agents (flag or category)";

Decision pending(const ServeState& state, const std::string& name) {
  auto id = policy::create_request(state.vault_path, name);
  if (!id) return {Outcome::kPendingConfirmation, policy::request_not_queued_message(id.error()), true};
  return {Outcome::kPendingConfirmation, policy::confirmation_required_message(*id)};
}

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

Decision decide_from_vault(const ServeState& state, const std::string& agent, const std::string& name) {
  const std::string& path = state.vault_path;
  if (auto refusal = policy::check_caller(path, agent)) return std::move(*refusal);
  const auto item = state.items.get().find(*state.vault, name);
  if (!item) return {Outcome::kNotFound, std::string(kSecretNotFound)};
  // An unshared item, or one of a closed category, answers exactly like a missing one.
  if (!item->agent_allow) return {Outcome::kDeniedRecordNotShared, std::string(kSecretNotFound)};
  if (!policy::category_allowed(policy::load_config(path), *item)) {
    return {Outcome::kDeniedRecordNotShared, std::string(kSecretNotFound)};
  }
  if (policy::is_auto_allowed(path, name)) return {Outcome::kGranted, item->password};
  if (policy::has_valid_grant(path, name, agent)) return {Outcome::kGranted, item->password};
  if (auto seconds = policy::cooldown_remaining(path, name, agent)) return {Outcome::kDeniedByUser, policy::denied_by_user_message(*seconds)};
  return pending(state, name);
}

Decision decide_from_bridge(const ServeState& state, const std::string& agent, const std::string& name) {
  const std::string& path = state.vault_path;
  if (auto refusal = policy::check_caller(path, agent)) return std::move(*refusal);
  // An unreachable bridge lists nothing, so it shows up here rather than as a bridge error.
  const auto names = bridge::bridge_list(path).value_or(std::vector<std::string>{});
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    return {Outcome::kCategoryDenied, std::string(kNotOfferedByBridge)};
  }
  if (!policy::is_auto_allowed(path, name) && !policy::has_valid_grant(path, name, agent)) {
    if (auto seconds = policy::cooldown_remaining(path, name, agent)) return {Outcome::kDeniedByUser, policy::denied_by_user_message(*seconds)};
    return pending(state, name);
  }
  auto value = bridge::bridge_fetch(path, name);
  if (value) return {Outcome::kGranted, std::move(*value)};
  if (value.error().find("category") != std::string::npos) return {Outcome::kCategoryDenied, std::move(value.error())};
  return {Outcome::kBridgeError, std::move(value.error())};
}

json::Value handle_get_secret(const ServeState& state, const json::Value& id, const std::string& name) {
  const std::string agent = policy::resolve_agent_name();
  const Decision decision = name.size() > policy::kMaxSecretNameBytes ? Decision{Outcome::kNotFound, std::string(kSecretNotFound)}
                            : state.source == SecretSource::kVault   ? decide_from_vault(state, agent, name)
                                                                     : decide_from_bridge(state, agent, name);
  // No id for a request that is not in the queue: the agent would wait for an answer never asked.
  if (decision.failed) return rpc_error(id, kInternalError, decision.text);
  // The record is written before the answer, whatever the outcome. A refusal is answered even
  // when it could not be written; a value never leaves without its record.
  auto recorded = audit::record_get_secret_audit(state.vault_path, agent, name, policy::outcome_code(decision.outcome));
  if (decision.outcome == Outcome::kGranted) {
    if (!recorded) return rpc_error(id, kInternalError, std::string(audit::kAuditWriteFailedPrefix) + recorded.error());
    return tool_text_result(id, decision.text);
  }
  return rpc_error(id, error_code(decision.outcome), decision.text);
}

}  // namespace kestrune::mcp
