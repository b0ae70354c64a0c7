// A request as it is laid out for the person asked to agree to it, in every place they agree:
// "approve"'s password prompt, "watch --ask", and the desktop dialogs. A name an agent chose can
// hold anything (2,000 spaces, a look-alike letter, a fake question), so no part of it may read as
// another request: each field stands on its own line, quoted and escaped, and the question comes
// last, after everything the agent wrote.
#pragma once
#include <string>
#include <string_view>

#include <cstdint>
#include <utility>
#include <vector>

#include "policy/approval_term.hpp"
#include "policy/pending.hpp"

namespace kestrune::policy {

// The questions, the answer typed right after them.
// y grants what a plain approval grants, o one hand-out; anything else leaves it, n denies it.
inline constexpr std::string_view kApproveQuestion = "approve this request? [y/o/N] ";
inline constexpr std::string_view kPasswordToApproveQuestion = "master password to approve it: ";
// The line a request for a secret shared for "run" only adds.
inline constexpr std::string_view kForRunOnlyLine =
    "for run only: the value goes to a program kestrune-mcp run starts, never to the agent";

// The request on three lines (four for a secret shared for "run" only), then `question` on a line of
// its own when it is not empty (no line feed after the last line):
//   request: "req-1797-3"
//   agent: "my-editor"
//   secret: "GITHUB_TOKEN"
//   for run only: the value goes to a program kestrune-mcp run starts, never to the agent
//   approve this request? [y/o/N]
// Each field is displayed_quoted(); the id and the agent name show every character beyond ASCII as
// "\u....", and beyond kMaxAgentNameBytes they are cut at a character boundary and followed, after
// the closing quote, by "…(+N bytes)" for the N bytes not shown. The text is whole as it is: it
// needs no other display function, and a caller shows it as one block.
//
// With `context` (every place a person agrees passes one), the request is laid out whole, as the
// server saw it when it queued it, between the secret and the question:
//   request: "req-1797-3"
//   vault: /home/me/secrets/vault.json
//   agent: "my-editor"
//   secret: "GITHUB_TOKEN"
//   category: API key
//   host program: "code" at "/usr/share/code/code"
//   the value goes: to the agent and its model (get_secret)
//   made: 2027-01-03 03:26:36 +01:00 (2027-01-03T02:26:36Z)
//   nobody waits for it now
//   y grants: 1 hour, any number of hand-outs
//   o grants: once: one hand-out, within 1 hour
//   as the server saw it; anything running as you (an agent with a shell) could have written it
// The host program and a run's command line are quoted and escaped as the other fields are.
struct ApprovalContext {
  std::string vault_path;
  // What each answer grants, in order: {"y", default}, {"o", once} at "watch --ask"; one pair
  // ({"approve", term}, {"Approve", term}) where there is one way to agree.
  std::vector<std::pair<std::string, ApprovalTerm>> answers;
  std::uint64_t now = 0;          // for whether a call still waits
  std::string category_fallback;  // shown when the request carries no category (queued by an older server)
};
std::string approval_text(const PendingRequest& request, std::string_view question,
                          const ApprovalContext* context = nullptr);

// Where the value of `request` goes, as the layout says it: "to the agent and its model
// (get_secret)", "into the program: \"{command}\"", "to whoever ran kestrune-mcp get", or "not known".
std::string value_destination(const PendingRequest& request);

// The line saying whether a call waits for `request` at `now`: "nobody waits for it now", or "a call
// waits for it, for {n} s more".
std::string waiting_line(const PendingRequest& request, std::uint64_t now);

inline constexpr std::string_view kAsTheServerSawIt =
    "as the server saw it; anything running as you (an agent with a shell) could have written it";

}  // namespace kestrune::policy
