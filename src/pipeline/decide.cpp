#include "pipeline/decide.hpp"

#include "audit/log.hpp"
#include "policy/caller_check.hpp"
#include "policy/denials.hpp"
#include "policy/grants.hpp"
#include "policy/identity.hpp"
#include "policy/outcome.hpp"
#include "policy/pending.hpp"

namespace kestrune::pipeline {

std::expected<Decision, std::string> decide_secret_request(SecretSource& source, const std::string& vault_path,
                                                           const std::string& agent, const std::string& name,
                                                           policy::Caller caller) {
  // No title an agent may ask for is this long, and the record keeps only that much of it.
  if (name.size() > policy::kMaxSecretNameBytes) return Decision{Outcome::kNotFound, std::string(kSecretNotFoundText)};
  if (auto refusal = policy::check_caller(vault_path, agent, caller)) return std::move(*refusal);
  if (auto refusal = source.look_up(vault_path, name)) return std::move(*refusal);
  if (policy::is_auto_allowed(vault_path, name)) {
    if (auto released = source.release(vault_path, agent, name, Basis::kAutoAllowed)) return std::move(*released);
  }
  if (policy::has_valid_grant(vault_path, name, agent)) {
    if (auto released = source.release(vault_path, agent, name, Basis::kGrant)) return std::move(*released);
  }
  if (auto seconds = policy::cooldown_remaining(vault_path, name, agent)) {
    return Decision{Outcome::kDeniedByUser, policy::denied_by_user_message(*seconds)};
  }
  auto id = policy::create_request(vault_path, agent, name);
  if (!id) return std::unexpected(policy::request_not_queued_message(id.error()));
  return Decision{Outcome::kPendingConfirmation, policy::confirmation_required_message(*id)};
}

std::expected<Decision, std::string> request_secret(SecretSource& source, const std::string& vault_path,
                                                    std::string_view tool, const std::string& agent,
                                                    const std::string& name, policy::Caller caller) {
  const auto record = [&](Outcome outcome) {
    return audit::append_audit(vault_path, audit::audit_record(agent, tool, name, policy::outcome_code(outcome)));
  };
  // A call that cannot be carried out is recorded and counted too: otherwise an agent that breaks
  // a file beside the vault could ask without limit and without a trace.
  std::expected<Decision, std::string> decision = std::unexpected(std::string());
  if (auto ready = source.refresh(); !ready) {
    decision = std::unexpected(std::move(ready.error()));
  } else {
    decision = decide_secret_request(source, vault_path, agent, name, caller);
  }
  if (!decision) {
    (void)record(Outcome::kError);
    return decision;
  }
  // The record is written before the answer, whatever the outcome. A refusal is answered even
  // when it could not be written; a value never leaves without its record.
  auto recorded = record(decision->outcome);
  if (decision->outcome == Outcome::kGranted && !recorded) {
    return std::unexpected(std::string(audit::kAuditWriteFailedPrefix) + recorded.error());
  }
  return decision;
}

}  // namespace kestrune::pipeline
