// "explain": why an agent gets what it gets. For a secret name, the server's decision as the agent
// would get it now, each check with its answer, made by the same steps into a sink that writes
// nothing (pipeline/explain.hpp); for a request id, what became of the request.
#include <string>

#include "audit/timestamp.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "pipeline/explain.hpp"
#include "pipeline/open_source.hpp"
#include "platform/clock.hpp"
#include "policy/identity.hpp"
#include "policy/outcome.hpp"
#include "policy/snapshot.hpp"

namespace kestrune::cli {
namespace {

using policy::Outcome;

// Only two outcomes have wording of their own; for the others the decision's message is quoted, so
// a new outcome needs no change here.
std::string what_the_agent_gets(const pipeline::Decision& decision) {
  switch (decision.outcome) {
    case Outcome::kGranted: return "the agent receives the value";
    case Outcome::kPendingConfirmation:
      return "the agent is told \"confirmation required\", and a request is queued for you to answer";
    default: return "the agent is told \"" + decision.message + "\"";
  }
}

// Reads the policy, puts the asked-for agent in it, and lets explain_decision work on that copy.
// Each step that fails ends the command with its own error, before any check is printed.
int explain_name(const Invocation& invocation, const std::string& name) {
  policy::PolicySnapshot policy = policy::read_policy(invocation.vault_path);
  if (auto agent = invocation.arguments.value("--agent")) policy.agent = *agent;
  // Tested after the override, so the limit holds for the name from the policy as well as for one
  // given with --agent. It counts bytes, so a name with multi-byte characters reaches it with
  // fewer characters.
  if (policy.agent.size() > policy::kMaxAgentNameBytes) {
    return fail("an agent name is at most " + std::to_string(policy::kMaxAgentNameBytes) + " bytes");
  }
  auto source = pipeline::open_secret_source(invocation.vault_path);
  if (!source) return fail(source.error());
  const auto explained = pipeline::explain_decision(**source, invocation.vault_path, policy, name);
  if (!explained) return fail(explained.error());
  print_line(displayed(name) + " for " + policy::displayed_name(policy.agent) +
             ", as get_secret would decide it now (nothing is written or queued):");
  for (const pipeline::Check& check : explained->checks) print_line(check.check + ": " + check.answer);
  print_line("outcome: " + std::string(policy::outcome_code(explained->decision.outcome)) + ": " +
             what_the_agent_gets(explained->decision));
  return kExitOk;
}

// `end` must be later than `now`: the numbers are unsigned, and an earlier end would wrap to a
// huge count. Both callers rule that out first. With end 1000 and now 940 the text is "60 s left".
std::string seconds_left(std::uint64_t end, std::uint64_t now) { return std::to_string(end - now) + " s left"; }

std::string grant_fate(const policy::Grant& grant, std::uint64_t now) {
  // A used-up grant is reported as such even if its time has also run out, so this test comes
  // before the one for expiry. An unset uses_left is not equal to 0 and passes on: such a grant
  // has no count of hand-outs.
  if (grant.uses_left == 0u) return "its grant is used up (its hand-outs were made)";
  // The second of expiry already counts as ended, so at least 1 s is left in the text below.
  if (grant.expires_at <= now) return "its grant ended at " + audit::utc_timestamp_at(grant.expires_at);
  std::string fate = "its grant is live, " + seconds_left(grant.expires_at, now);
  if (grant.uses_left) fate += ", " + std::to_string(*grant.uses_left) + " hand-out(s) left";
  return fate;
}

std::string denial_fate(const policy::Denial& denial, std::uint64_t now) {
  if (denial.expires_at <= now) return "its cooldown ended at " + audit::utc_timestamp_at(denial.expires_at);
  return "its cooldown runs, " + seconds_left(denial.expires_at, now);
}

std::string pair(std::string_view secret, std::string_view agent) {
  return displayed(secret) + " for " + policy::displayed_name(agent);
}

// The kind tells which of the fate's waiting, grant and denial may be read, so each case touches
// only those that go with it. The four known fates return kExitOk; an unknown one leaves the
// switch and fails.
int explain_request(const Invocation& invocation, const std::string& id) {
  const pipeline::RequestFate fate = pipeline::request_fate(invocation.vault_path, id);
  // One reading of the clock serves both the expiry test and the time left, so the two cannot
  // disagree.
  const std::uint64_t now = platform::unix_now();
  const std::string lead = "request " + policy::displayed_name(id) + ": ";
  using Kind = pipeline::RequestFate::Kind;
  switch (fate.kind) {
    case Kind::kWaiting:
      print_line(lead + "waiting for your answer: " + pair(fate.waiting->secret, fate.waiting->agent) + ", made " +
                 audit::utc_timestamp_at(fate.waiting->created_at));
      return kExitOk;
    case Kind::kApproved:
      print_line(lead + "approved: " + pair(fate.grant->secret, fate.grant->agent) + "; " +
                 grant_fate(*fate.grant, now));
      return kExitOk;
    case Kind::kDenied:
      print_line(lead + "denied: " + pair(fate.denial->secret, fate.denial->agent) + "; " +
                 denial_fate(*fate.denial, now));
      return kExitOk;
    // Here the waiting request is set together with an earlier answer, either a grant or a denial.
    // The grant is tested first, and without one the denial is read.
    case Kind::kChanged: {
      const std::string before = fate.grant ? "approved: " + pair(fate.grant->secret, fate.grant->agent)
                                            : "denied: " + pair(fate.denial->secret, fate.denial->agent);
      print_line(lead + "changed: it waits naming " + pair(fate.waiting->secret, fate.waiting->agent) +
                 ", but it was answered before (" + before +
                 "); ids are never given twice, so the queue was rewritten: deny it");
      return kExitOk;
    }
    case Kind::kUnknown: break;
  }
  return fail(lead +
              "not in the queue, and no grant or denial names it (never made, refused by the lease limit, "
              "its grant revoked, or its denial replaced by a later one)");
}

}  // namespace

// The form of the operand picks the path: one that looks like a request id is never tried as a
// secret name.
int run_explain(const Invocation& invocation) {
  const std::string operand = invocation.operand(1);
  if (pipeline::looks_like_request_id(operand)) {
    // A request already names its agent, so --agent is refused here instead of being silently
    // ignored.
    if (invocation.arguments.has("--agent"))
      return usage_error("explain", "--agent is for a secret name, not a request");
    return explain_request(invocation, operand);
  }
  return explain_name(invocation, operand);
}

}  // namespace kestrune::cli
