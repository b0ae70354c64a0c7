// The commands of the human's console. Each prints its own lines and returns the exit status.
#pragma once
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "pipeline/approval.hpp"
#include "policy/pending.hpp"

namespace kestrune::cli {

// Review commands (review_commands.cpp).
int run_pending(const Invocation& invocation);
int run_approve(const Invocation& invocation);
int run_deny(const Invocation& invocation);
int run_grants(const Invocation& invocation);
// "pending"'s line for a request, which "watch" prints too: its id, agent, secret and created_at,
// each followed by a space, then created_at in UTC ("2026-12-12T10:08:01Z"); the id and the agent
// as policy::displayed_name shows them.
std::string pending_line(const policy::PendingRequest& request);
// What "approve" and "deny" print for one request (a line, or the error line); the exit status.
// With `shown`, the request the human answered, which the id must still name (watch --ask).
// With a sealer (a sealed agent key), the grant's value is sealed in the same change.
// With `term`, the grant is for it (approve --once, --for), else for the configuration's default.
int approve_and_report(const std::string& vault_path, const std::string& id,
                       const policy::PendingRequest* shown = nullptr, const pipeline::GrantSealer* sealer = nullptr,
                       const policy::ApprovalTerm* term = nullptr);
// What "approve" prints for an approval carried out or refused; the exit status.
int report_approval(const std::expected<pipeline::Answered, pipeline::NotApproved>& approved);
int deny_and_report(const std::string& vault_path, const std::string& id,
                    const policy::PendingRequest* shown = nullptr);

// "explain": each check of a secret's decision as an agent would get it now, or what became of a
// request (explain_command.cpp).
int run_explain(const Invocation& invocation);

// The names agents can see (list_command.cpp).
int run_list(const Invocation& invocation);

// Configuration commands (config_commands.cpp).
int run_config(const Invocation& invocation);
int run_set_limit(const Invocation& invocation);
int run_set_wait(const Invocation& invocation);
// "warning: {file} is not valid ({reason}); the defaults apply" on standard error when the
// configuration file exists and is not valid; the server says it at start too.
void warn_if_config_invalid(const std::string& vault_path);

// One secret read under the policy (get_command.cpp); exit statuses 2 to 8 are its refusals.
int run_get(const Invocation& invocation);

// The trail of answers given to agents (audit_command.cpp).
int run_audit(const Invocation& invocation);

// Taking a grant back (revoke_command.cpp).
int run_revoke(const Invocation& invocation);

// A program started with secrets in its environment (run_command.cpp).
int run_run(const Invocation& invocation);

// Requests shown, and answered, as they arrive (watch_command.cpp).
int run_watch(const Invocation& invocation);

// Usage and version (help_command.cpp).
int run_help(const Invocation& invocation);
int run_version(const Invocation& invocation);
// The note for a person who typed an unknown word at a terminal, before the server starts.
void note_not_a_command(std::string_view word);
// The note for a person who started the server by hand at a terminal (no command word): what it
// is and where to read on, before it serves.
void note_serving_at_terminal();

// Test vault (init_test_command.cpp).
// The password of the test vault when none is given on the command line.
inline constexpr std::string_view test_vault_password = "test-pass";
int run_init_test(const Invocation& invocation);

}  // namespace kestrune::cli
