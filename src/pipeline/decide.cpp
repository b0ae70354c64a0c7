/*
 * Decides one request for a secret and records the outcome before answering. request_secret
 * refreshes the source, runs the console's or the server's order of steps, and appends the audit
 * record. The steps look the name up, try the allow lists and then a live grant, and otherwise
 * queue the request for the human. An empty result from a refusal check or a release means that
 * the next step runs, so the order of the steps is the policy itself.
 */
#include "pipeline/decide.hpp"

#include "audit/log.hpp"
#include "pipeline/steps.hpp"

namespace kestrune::pipeline {
namespace {

using Decided = std::expected<Decision, std::string>;
using Kind = Standing::Kind;

Decision refused(Outcome outcome, std::string_view message) { return Decision::refused(outcome, std::string(message)); }

// A released value as the server tells it to `recipient`; nothing when the source holds no value
// for the basis.
std::optional<Decision> told_to_agent(Release released, Recipient recipient, const Standing& standing,
                                      const std::string& name) {
  switch (released.kind) {
    case Release::Kind::kValue: return handed_to(recipient, standing, name, std::move(released.value));
    // Empty rather than refused, so an allow-listed name without a value still has its grant
    // tried, and a grant without one still reaches the queue.
    case Release::Kind::kNoValue: return std::nullopt;
    case Release::Kind::kGone: return refused(Outcome::kNotFound, kSecretNotFoundText);
    case Release::Kind::kCategory: return refused(Outcome::kCategoryDenied, released.error);
    case Release::Kind::kFailed: return refused(Outcome::kBridgeError, released.error);
  }
  return std::nullopt;
}

// A value released from the vault's items as the console tells it; nothing when none is held.
std::optional<Decision> told_to_person(Release released, const Standing& standing, const std::string& name) {
  switch (released.kind) {
    // Both console paths pass Recipient::kAgent, while the server's takes the recipient from the
    // request kind.
    case Release::Kind::kValue: return handed_to(Recipient::kAgent, standing, name, std::move(released.value));
    case Release::Kind::kNoValue: return std::nullopt;
    case Release::Kind::kGone: return refused(Outcome::kNotFound, kNotFoundText);
    case Release::Kind::kCategory:
    // A failed release counts as a category denial here, where told_to_agent reports it as
    // kBridgeError.
    case Release::Kind::kFailed: return refused(Outcome::kCategoryDenied, std::string(kDeniedPrefix) + released.error);
  }
  return std::nullopt;
}

Decided console_vault_steps(SecretSource& source, const std::string& vault_path, const policy::PolicySnapshot& policy,
                            const std::string& name, Call call, DecisionSink& sink) {
  // Tested first, so an overlong name never reaches the source or the queue.
  if (name.size() > kMaxSecretNameBytes) return refused(Outcome::kNotFound, kNotFoundText);
  if (auto refusal = refused_by_process_check(policy, policy::Caller::kParent, sink)) return std::move(*refusal);
  if (auto refusal = refused_by_daily_limit(vault_path, policy, call, sink)) return std::move(*refusal);
  const Standing standing = look_up(source, policy, name, sink);
  switch (standing.kind) {
    // The person is told which rule stopped the request; the server's path gives one text for all
    // of these cases.
    case Kind::kAbsent: return refused(Outcome::kNotFound, kNotFoundText);
    case Kind::kNotShared: return refused(Outcome::kDeniedRecordNotShared, kNotSharedText);
    case Kind::kNotForAgent: return refused(Outcome::kDeniedRecordNotShared, kNotForAgentText);
    case Kind::kNotOffered:
      return refused(Outcome::kCategoryDenied, std::string(kDeniedPrefix) + std::string(kNotOfferedByBridgeText));
    // A closed category does not end the decision yet: the allow list or a live grant may still
    // release the item, and only a request with neither is refused further down.
    case Kind::kClosedCategory:
    case Kind::kOpen: break;
  }
  // The category is not looked at on this path.
  if (allow_listed(policy, name, sink, true)) {
    if (auto released = told_to_person(sink.release(source, policy.agent, name, Basis::kAutoAllowed), standing, name))
      return std::move(*released);
  }
  if (auto grant = live_grant(vault_path, policy, name, sink)) {
    auto released = release_on_grant(source, vault_path, policy, name, *grant, sink);
    // An error is neither a refusal nor a missing value: it ends the decision, and request_secret
    // records it as kError.
    if (!released) return std::unexpected(std::move(released.error()));
    if (auto told = told_to_person(std::move(*released), standing, name)) return std::move(*told);
  }
  if (standing.kind == Kind::kClosedCategory) return refused(Outcome::kCategoryDenied, kCategoryClosedText);
  // Asked only after the allow list and the grant gave nothing, so on this path either of them
  // outranks a running denial.
  if (auto refusal = refused_by_denial(vault_path, policy, name, sink)) return std::move(*refusal);
  return queue_for_human(vault_path, policy, name, standing, sink);
}

Decided console_bridge_steps(SecretSource& source, const std::string& vault_path, const policy::PolicySnapshot& policy,
                             const std::string& name, Call call, DecisionSink& sink) {
  if (name.size() > kMaxSecretNameBytes) return refused(Outcome::kNotFound, kNotFoundText);
  if (auto refusal = refused_by_process_check(policy, policy::Caller::kParent, sink)) return std::move(*refusal);
  if (auto refusal = refused_by_daily_limit(vault_path, policy, call, sink)) return std::move(*refusal);
  // Here a running denial wins over a grant and over the allow lists.
  if (auto refusal = refused_by_denial(vault_path, policy, name, sink)) return std::move(*refusal);
  const Standing standing = look_up(source, policy, name, sink);
  // BridgeSource answers only kOpen or kNotOffered, so one test and one text are enough.
  if (standing.kind != Kind::kOpen) {
    return refused(Outcome::kCategoryDenied, std::string(kDeniedPrefix) + std::string(kNotOfferedByBridgeText));
  }
  const bool auto_allowed = allow_listed(policy, name, sink);
  // The grant is not looked up for an allow-listed name, so such a release uses up none of its
  // hand-outs.
  const std::optional<policy::Grant> grant = auto_allowed ? std::nullopt : live_grant(vault_path, policy, name, sink);
  // Without a basis the application is not asked for the value.
  if (!auto_allowed && !grant) return queue_for_human(vault_path, policy, name, standing, sink);
  Release released;
  if (auto_allowed) {
    released = sink.release(source, policy.agent, name, Basis::kAutoAllowed);
  } else {
    auto on_grant = release_on_grant(source, vault_path, policy, name, *grant, sink);
    if (!on_grant) return std::unexpected(std::move(on_grant.error()));
    released = std::move(*on_grant);
  }
  switch (released.kind) {
    case Release::Kind::kValue: return handed_to(Recipient::kAgent, standing, name, std::move(released.value));
    case Release::Kind::kCategory:
      return refused(Outcome::kCategoryDenied, std::string(kDeniedPrefix) + released.error);
    case Release::Kind::kFailed:
      // A failed fetch is put to the human instead of refused, with its reason passed along: an
      // error "no reply" goes in as "no reply / ".
      return queue_for_human(vault_path, policy, name, standing, sink, released.error + " / ");
    case Release::Kind::kNoValue:
    case Release::Kind::kGone: break;
  }
  return queue_for_human(vault_path, policy, name, standing, sink);
}

}  // namespace

// The agent's order: the item's standing is settled before the allow list and the grant, so
// neither can release an item that is unshared, meant for another agent or in a closed category.
Decided decide_as_server(SecretSource& source, const std::string& vault_path, const policy::PolicySnapshot& policy,
                         const std::string& name, const RequestKind& kind, DecisionSink& sink) {
  if (name.size() > kMaxSecretNameBytes) return refused(Outcome::kNotFound, kSecretNotFoundText);
  if (auto refusal = refused_by_process_check(policy, kind.caller, sink)) return std::move(*refusal);
  if (auto refusal = refused_by_daily_limit(vault_path, policy, kind.call, sink)) return std::move(*refusal);
  const Standing standing = look_up(source, policy, name, sink);
  switch (standing.kind) {
    // These cases and an overlong name share one text, so the wording does not tell the agent that
    // an item exists. The outcome still keeps an absent item apart from an unshared one.
    case Kind::kAbsent: return refused(Outcome::kNotFound, kSecretNotFoundText);
    case Kind::kNotShared:
    case Kind::kNotForAgent:
    case Kind::kClosedCategory: return refused(Outcome::kDeniedRecordNotShared, kSecretNotFoundText);
    case Kind::kNotOffered: return refused(Outcome::kCategoryDenied, kNotOfferedByBridgeText);
    case Kind::kOpen: break;
  }
  if (allow_listed(policy, name, sink)) {
    if (auto decision = told_to_agent(sink.release(source, policy.agent, name, Basis::kAutoAllowed), kind.recipient,
                                      standing, name))
      return std::move(*decision);
  }
  if (auto grant = live_grant(vault_path, policy, name, sink)) {
    auto released = release_on_grant(source, vault_path, policy, name, *grant, sink);
    if (!released) return std::unexpected(std::move(released.error()));
    if (auto decision = told_to_agent(std::move(*released), kind.recipient, standing, name))
      return std::move(*decision);
  }
  if (auto refusal = refused_by_denial(vault_path, policy, name, sink)) return std::move(*refusal);
  return queue_for_human(vault_path, policy, name, standing, sink);
}

Decided decide_as_console(SecretSource& source, const std::string& vault_path, const policy::PolicySnapshot& policy,
                          const std::string& name, Call call, DecisionSink& sink) {
  // The source picks the order: with the bridge a running denial is checked before the lookup,
  // with the vault only after the grant.
  if (source.kind() == SourceKind::kBridge) return console_bridge_steps(source, vault_path, policy, name, call, sink);
  return console_vault_steps(source, vault_path, policy, name, call, sink);
}

Decided request_secret(SecretSource& source, const std::string& vault_path, std::string_view tool,
                       const policy::PolicySnapshot& policy, const std::string& name, Order order,
                       const RequestKind& kind, DecisionSink* given) {
  // The tool the request came from: the end of a wait queues again as the tool that waited.
  std::string_view asked_by = tool;
  // "get_secret_wait" becomes "get_secret" and "run_wait" becomes "run"; 5 is the length of
  // "_wait". The audit record below still uses `tool` unshortened.
  if (asked_by.ends_with("_wait")) asked_by.remove_suffix(5);
  FilesSink files({order == Order::kConsole ? std::string("get") : std::string(asked_by), kind.command, {}, {}, {}},
                  kind.caller);
  // A sink passed in replaces the file-backed one for the steps, but the audit record is appended
  // directly either way.
  DecisionSink& sink = given != nullptr ? *given : files;
  const auto record = [&](Outcome outcome) {
    return audit::append_audit(vault_path,
                               audit::audit_record(policy.agent, tool, name, policy::outcome_code(outcome)));
  };
  // A call that cannot be carried out is recorded and counted too: otherwise an agent that breaks
  // a file beside the vault could ask without limit and without a trace.
  Decided decision = std::unexpected(std::string());
  // A failed refresh skips the steps but not the recording: it becomes an error decision and takes
  // the same way out as a step that failed.
  if (auto ready = source.refresh(); !ready) {
    decision = std::unexpected(std::move(ready.error()));
  } else if (order == Order::kConsole) {
    decision = decide_as_console(source, vault_path, policy, name, kind.call, sink);
  } else {
    decision = decide_as_server(source, vault_path, policy, name, kind, sink);
  }
  if (!decision) {
    (void)record(Outcome::kError);
    // The caller gets the error that stopped the decision, even if recording it failed as well.
    return decision;
  }
  // The record is written before the answer, whatever the outcome. A refusal is answered even
  // when it could not be written; a value never leaves without its record.
  auto recorded = record(decision->outcome);
  if (decision->outcome == Outcome::kGranted && !recorded) {
    // The decision holding the value is given up here, and the caller receives only the reason the
    // log could not be written.
    return std::unexpected(std::string(audit::kAuditWriteFailedPrefix) + recorded.error());
  }
  return decision;
}

}  // namespace kestrune::pipeline
