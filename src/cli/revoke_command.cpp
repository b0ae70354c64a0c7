// "revoke <secret> [agent]": a grant given by mistake is taken back before its time is up.
#include <optional>
#include <string>

#include "audit/log.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "pipeline/approval.hpp"
#include "policy/grants.hpp"
#include "policy/identity.hpp"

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

  const auto revoked = pipeline::revoke(invocation.vault_path, secret, agent);
  if (!revoked) return fail(revoked.error());
  if (revoked->ended.empty() && revoked->dropped) return fail(nothing_live_text(secret, agent));
  if (revoked->unrecorded) print_error_line(displayed(audit::unrecorded_decision_text(*revoked->unrecorded)));
  for (const policy::Grant& grant : revoked->ended) print_line(revoked_line(grant));
  if (!revoked->dropped) return fail(revoked->dropped.error());
  return kExitOk;
}

}  // namespace kestrune::cli
