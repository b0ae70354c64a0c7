// A request as it is laid out for the person asked to agree to it, in every place they agree:
// "approve"'s password prompt, "watch --ask", and the desktop dialogs. A name an agent chose can
// hold anything (2,000 spaces, a look-alike letter, a fake question), so no part of it may read as
// another request: each field stands on its own line, quoted and escaped, and the question comes
// last, after everything the agent wrote.
#pragma once
#include <string>
#include <string_view>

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
std::string approval_text(const PendingRequest& request, std::string_view question);

}  // namespace kestrune::policy
