// The steps both orders of checks are made of (decide.hpp): each answers with its refusal, or
// nothing when the request goes on, and tells `sink` the check it made and its answer. What a step
// reads of the policy comes from the one snapshot the decision was given; what it would change goes
// through the sink.
#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "audit/log.hpp"
#include "pipeline/decision.hpp"
#include "pipeline/request_kind.hpp"
#include "pipeline/sink.hpp"
#include "pipeline/source.hpp"
#include "policy/process_check.hpp"
#include "policy/snapshot.hpp"

namespace kestrune::pipeline {

// A secret name longer than this is not found at once: no title an agent may ask for is that
// long, and the audit record keeps only this much of it anyway.
inline constexpr std::size_t kMaxSecretNameBytes = audit::kMaxRecordedNameBytes;

// The parent-process check (of the process `caller` names): process_denied with its text.
std::optional<Decision> refused_by_process_check(const policy::PolicySnapshot& policy, policy::Caller caller,
                                                 DecisionSink& sink);

// The agent's daily limit, counted in the audit log: rate_limited with "daily limit exceeded
// ({count}/{limit})". Nothing for a call decided again at the end of its wait: it was checked and
// counted when it asked, and its end is recorded under a tool the limit does not count.
std::optional<Decision> refused_by_daily_limit(const std::string& vault_path, const policy::PolicySnapshot& policy,
                                               Call call, DecisionSink& sink);

// A running denial of `name` to the agent: denied_by_user with "denied by user, retry in {}s" and
// those seconds.
std::optional<Decision> refused_by_denial(const std::string& vault_path, const policy::PolicySnapshot& policy,
                                          const std::string& name, DecisionSink& sink);

// What the source knows of `name`, told to `sink` as the item, whether it is shared and its
// category (or whether the desktop application offers it).
Standing look_up(SecretSource& source, const policy::PolicySnapshot& policy, const std::string& name,
                 DecisionSink& sink);

// Whether the name is on an allow list (`env_only`: KESTRUNE_AGENT_ALLOW alone), told to `sink`.
bool allow_listed(const policy::PolicySnapshot& policy, const std::string& name, DecisionSink& sink,
                  bool env_only = false);

// The live grant of `name` to the agent that would be used first (policy::grants_in_use_order),
// told to `sink` with its time and hand-outs left; nothing when there is none.
std::optional<policy::Grant> live_grant(const std::string& vault_path, const policy::PolicySnapshot& policy,
                                        const std::string& name, DecisionSink& sink);

// The value the source holds for `name` on `grant`, with that grant's hand-out counted: kNoValue
// when it holds none, or when the grant's last hand-out went to another call meanwhile. Fails when
// the count cannot be written: no value leaves uncounted.
std::expected<Release, std::string> release_on_grant(SecretSource& source, const std::string& vault_path,
                                                     const policy::PolicySnapshot& policy, const std::string& name,
                                                     const policy::Grant& grant, DecisionSink& sink);

// A value released for `name` as it reaches `recipient`: granted, unless the item shares it for run
// only (`standing`'s rules) and the agent would have it; then run_only with run_only_message(),
// and the value is wiped here.
Decision handed_to(Recipient recipient, const Standing& standing, const std::string& name, vault::SecretText value);

// A request of the agent for `name` queued for the human, or the one that waits already (marked
// run_only when the item shares it for run only, `standing`'s rules): pending_confirmation with
// its id and the message `before` followed by "confirmation required: request {id}". Fails with
// "confirmation request could not be queued: {why}": no id is ever given for a request that is
// not in the queue.
std::expected<Decision, std::string> queue_for_human(const std::string& vault_path,
                                                     const policy::PolicySnapshot& policy, const std::string& name,
                                                     const Standing& standing, DecisionSink& sink,
                                                     std::string_view before = {});

}  // namespace kestrune::pipeline
