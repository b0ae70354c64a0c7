// "get": one secret read from the console, decided by the same order of checks as the server's
// get_secret tool and "run" (pipeline/decide.hpp), with the same audit record. What stays its own
// is how the decision is told: the value on standard output, a refusal's text on standard error,
// and an exit status per outcome that scripts can test.
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "pipeline/decide.hpp"
#include "pipeline/open_source.hpp"
#include "policy/identity.hpp"

namespace kestrune::cli {
namespace {

using policy::Outcome;

int exit_status(Outcome outcome) {
  switch (outcome) {
    case Outcome::kGranted: return 0;
    case Outcome::kPendingConfirmation: return 2;
    case Outcome::kNotFound: return 3;
    case Outcome::kDeniedRecordNotShared: return 4;
    case Outcome::kDeniedByUser: return 5;
    case Outcome::kRateLimited: return 6;
    case Outcome::kProcessDenied: return 7;
    case Outcome::kCategoryDenied:
    case Outcome::kBridgeError: return 8;
    case Outcome::kError: break;
  }
  return kExitError;
}

// Decides, audits, and prints; returns the exit status.
int decide_and_report(const Invocation& invocation) {
  const std::string& vault_path = invocation.vault_path;
  auto source = pipeline::open_secret_source(vault_path);
  if (!source) return fail(source.error());
  // The audit log is opened by the decision itself, after the vault: its key, when it must be
  // derived, is never derived beside the vault's (nor at all when the vault does not open).
  const std::string agent = policy::resolve_agent_name();
  // A request that could not be queued, or a value without its record, is an error like a vault
  // not opened: no id and no value is given.
  auto decision = pipeline::request_secret(**source, vault_path, "get_secret", agent, invocation.operand(1));
  if (!decision) return fail(decision.error());
  if (decision->outcome == Outcome::kGranted) {
    print_value_line(decision->text);
  } else {
    print_error_line(decision->text);
  }
  return exit_status(decision->outcome);
}

}  // namespace

int run_get(const Invocation& invocation) {
  if (auto refused = refuse_long_agent_name()) return *refused;
  return decide_and_report(invocation);
}

}  // namespace kestrune::cli
