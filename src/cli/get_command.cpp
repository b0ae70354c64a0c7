// "get": one secret read from the console under the policy, for a person trying it by hand or a
// script testing it. It decides in the console's own order of checks (pipeline/decide.hpp, beside
// the server's), which differs from the get_secret tool's on purpose: only KESTRUNE_AGENT_ALLOW
// counts in vault mode and, with a live grant, passes a closed category; a running denial wins in
// bridge mode; each refusal says why. The audit records and outcome codes are the tool's. What is
// its own is how a decision is told: the value on standard output, a refusal's text on standard
// error, and an exit status per outcome. With --wait a request for the human is waited for as "run
// --wait" and the server's waiting get_secret wait (pipeline/answer_wait.hpp).
#include "cli/command.hpp"
#include "cli/commands.hpp"
#include "cli/operands.hpp"
#include "cli/output.hpp"
#include "cli/run_command.hpp"
#include "pipeline/answer_wait.hpp"
#include "pipeline/decide.hpp"
#include "pipeline/open_source.hpp"
#include "platform/watch.hpp"
#include "policy/identity.hpp"
#include "policy/outcome.hpp"
#include "policy/snapshot.hpp"

namespace kestrune::cli {
namespace {

using policy::Outcome;

// "get" asks as a get_secret call does: its records are the tool's.
constexpr std::string_view kAuditTool = "get_secret";

int exit_status(Outcome outcome) {
  switch (outcome) {
    case Outcome::kGranted: return 0;
    case Outcome::kPendingConfirmation: return 2;
    case Outcome::kNotFound: return 3;
    case Outcome::kDeniedRecordNotShared:
    case Outcome::kRunOnly: return 4;  // not handed out here: shared for "run" only
    case Outcome::kDeniedByUser: return 5;
    case Outcome::kRateLimited: return 6;
    case Outcome::kProcessDenied: return 7;
    case Outcome::kCategoryDenied:
    case Outcome::kBridgeError: return 8;
    case Outcome::kError: break;
  }
  return kExitError;
}

// Decides in the console's order, audits, and prints; returns the exit status. With
// `wait_seconds`, a request for the human is waited for and then decided again as the same call,
// as the server's waiting get_secret is: neither checked against nor counted toward the daily
// limit, and recorded (as a wait that ended unanswered is) as the end of its wait.
int decide_and_report(const Invocation& invocation, std::optional<std::uint64_t> wait_seconds) {
  const std::string& vault_path = invocation.vault_path;
  auto source = pipeline::open_secret_source(vault_path);
  if (!source) return fail(source.error());
  // The audit log is opened by the decision itself, after the vault: its key, when it must be
  // derived, is never derived beside the vault's (nor at all when the vault does not open).
  const std::string name = invocation.operand(1);
  // A request that could not be queued, or a value without its record, is an error like a vault
  // not opened: no id and no value is given.
  auto decision = pipeline::request_secret(**source, vault_path, kAuditTool, policy::read_policy(vault_path), name,
                                           pipeline::Order::kConsole);
  if (!decision) return fail(decision.error());
  if (decision->outcome == Outcome::kPendingConfirmation && wait_seconds) {
    // Caught before the wait is announced: a Ctrl+C answering the announcement ends the wait as the
    // person means it (recorded, status 130), never the process half way.
    platform::catch_stop_signals();
    print_error_line("waiting for approval of " + displayed(decision->request_id) +
                     " (answer with: kestrune-mcp watch)");
    const auto settled = [&] {
      if (!pipeline::request_answered(vault_path, decision->request_id)) return false;
      decision = pipeline::decide_after_wait(**source, vault_path, kAuditTool, policy::read_policy(vault_path), name,
                                             pipeline::Order::kConsole);
      return !decision || decision->outcome != Outcome::kPendingConfirmation;
    };
    const auto ended =
        pipeline::wait_for_answers(vault_path, std::chrono::seconds(*wait_seconds), settled, {decision->request_id});
    if (ended != pipeline::WaitEnd::kSettled) {
      pipeline::record_wait_end(
          vault_path, kAuditTool, policy::resolve_agent_name(), name,
          ended == pipeline::WaitEnd::kTimedOut ? pipeline::WaitEnded::kTimedOut : pipeline::WaitEnded::kCancelled);
    }
    if (ended == pipeline::WaitEnd::kStopped) return kExitInterrupted;  // the request stays queued for the human
    if (!decision) return fail(decision.error());
  }
  if (decision->outcome == Outcome::kGranted) {
    print_value_line(decision->value.view());
  } else {
    print_error_line(decision->message);
  }
  (*source)->leave_to_process_end();
  return exit_status(decision->outcome);
}

}  // namespace

int run_get(const Invocation& invocation) {
  std::optional<std::uint64_t> wait_seconds;
  if (invocation.arguments.has("--wait")) {
    wait_seconds = kDefaultWaitSeconds;
    if (auto given = invocation.arguments.value("--wait")) {
      wait_seconds = parse_unsigned(*given);
      if (!wait_seconds) return usage_error("get", "option --wait takes a number of seconds, not " + *given);
    }
  }
  if (auto refused = refuse_long_agent_name()) return *refused;
  return decide_and_report(invocation, wait_seconds);
}

}  // namespace kestrune::cli
