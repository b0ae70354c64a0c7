// "revoke <secret> [agent]": a grant given by mistake is taken back before its time is up.
#include <optional>
#include <string>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/sealed_approval.hpp"
#include "policy/grants.hpp"
#include "policy/store.hpp"

namespace kestrune::cli {
namespace {

std::string revoked_line(const policy::Grant& g) { return "revoked: " + displayed(g.secret) + " for " + displayed(g.agent); }

std::string nothing_live_text(std::string_view secret, std::optional<std::string_view> agent) {
  std::string text = "no live grant of " + displayed(secret);
  if (agent) text += " for " + displayed(*agent);
  return text;
}

}  // namespace

int run_revoke(const Invocation& invocation) {
  const std::string secret = invocation.operand(1);
  // The agent is optional, so "--vault" right after the secret starts the options, not an agent.
  std::optional<std::string> agent;
  if (invocation.args.size() > 2 && invocation.args[2] != "--vault") agent = invocation.args[2];

  // The grants and the values sealed for them leave in one change.
  const auto lock = policy::lock_stores(invocation.vault_path);
  if (lock.timed_out()) return fail(audit::kFilesLockedText);
  const auto ended = policy::revoke_grants(invocation.vault_path, secret, agent);
  if (!ended) return fail(ended.error());
  // Dropped even when no grant was live: a value left behind is still the agent's to open.
  const auto dropped = drop_sealed_grant_values(invocation.vault_path, secret, agent);
  if (ended->empty() && dropped) return fail(nothing_live_text(secret, agent));
  for (const policy::Grant& grant : *ended) print_line(revoked_line(grant));
  if (!dropped) return fail(dropped.error());
  return kExitOk;
}

}  // namespace kestrune::cli
