// "revoke <secret> [agent]": a grant given by mistake is taken back before its time is up.
#include <optional>
#include <string>

#include "audit/log.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/sealed_approval.hpp"
#include "policy/grants.hpp"
#include "policy/identity.hpp"
#include "policy/store.hpp"

namespace kestrune::cli {
namespace {

std::string revoked_line(const policy::Grant& g) {
  return "revoked: " + displayed(g.secret) + " for " + policy::displayed_name(g.agent);
}

std::string nothing_live_text(std::string_view secret, std::optional<std::string_view> agent) {
  std::string text = "no live grant of " + displayed(secret);
  if (agent) text += " for " + displayed(*agent);
  return text;
}

}  // namespace

int run_revoke(const Invocation& invocation) {
  const std::string secret = invocation.operand(1);
  std::optional<std::string> agent;
  if (invocation.arguments.operands.size() > 1) agent = invocation.operand(2);

  // The grants and the values sealed for them leave in one change.
  const auto lock = policy::lock_stores(invocation.vault_path);
  if (lock.timed_out()) return fail(audit::kFilesLockedText);
  const auto ended = policy::revoke_grants(invocation.vault_path, secret, agent);
  if (!ended) return fail(ended.error());
  // Dropped even when no grant was live: a value left behind is still the agent's to open.
  const auto dropped = drop_sealed_grant_values(invocation.vault_path, secret, agent);
  if (ended->empty() && dropped) return fail(nothing_live_text(secret, agent));
  if (auto recorded = audit::record_human_decisions(invocation.vault_path, audit::kRevokeTool, *ended); !recorded) {
    print_error_line(displayed(audit::unrecorded_decision_text(recorded.error())));
  }
  for (const policy::Grant& grant : *ended) print_line(revoked_line(grant));
  if (!dropped) return fail(dropped.error());
  return kExitOk;
}

}  // namespace kestrune::cli
