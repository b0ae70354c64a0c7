/*
 * Lays out a queued request as one block of text for the person who decides on it. approval_text()
 * adds the lines in a fixed order, taking the longer ones from the helpers above it; without a
 * context only the request, agent, secret and run-only lines and the question remain. Names,
 * commands and host paths pass through a display function before they join the block.
 */
#include "policy/approval_text.hpp"

#include "audit/timestamp.hpp"
#include "policy/identity.hpp"
#include "text/display.hpp"

namespace kestrune::policy {

std::string value_destination(const PendingRequest& request) {
  const std::string& tool = request.origin.tool;
  if (tool == "get_secret") return "to the agent and its model (get_secret)";
  if (tool == "run") return "into the program: " + text::displayed_quoted(request.origin.command, false);
  if (tool == "get") return "to whoever ran kestrune-mcp get";
  // An unknown tool name is not repeated here, so its text cannot reach the layout.
  return "not known (the request does not say)";
}

std::string waiting_line(const PendingRequest& request, std::uint64_t now) {
  // Tested first because the subtraction below is unsigned and would wrap for a past time. With
  // waits_until 100, now 70 gives "30 s more" and now 100 gives nobody.
  if (request.waits_until <= now) return "nobody waits for it now";
  return "a call waits for it, for " + std::to_string(request.waits_until - now) + " s more";
}

namespace {

std::string host_text(const RequestOrigin& origin) {
  if (origin.host_name.empty() && origin.host_path.empty()) return "not known";
  if (origin.host_path.empty()) return text::displayed_quoted(origin.host_name, false);
  if (origin.host_name.empty()) return "at " + text::displayed_quoted(origin.host_path, false);
  return text::displayed_quoted(origin.host_name, false) + " at " + text::displayed_quoted(origin.host_path, false);
}

}  // namespace

std::string approval_text(const PendingRequest& request, std::string_view question, const ApprovalContext* context) {
  std::string text = "request: " + displayed_name(request.id, true) + "\n";
  // The approving program's own vault, not the agent's word: shown as a path is, backslashes kept.
  if (context != nullptr) text += "vault: " + text::displayed(context->vault_path) + "\n";
  // No line feed ends the secret's line: each later part brings its own in front, so the text
  // never ends in a stray one.
  text += "agent: " + displayed_name(request.agent, true) + "\n" +
          "secret: " + text::displayed_quoted(request.secret, false);
  if (context != nullptr) {
    // The request's own category wins, then the context's fallback, then "not known".
    const std::string& category =
        request.origin.category.empty() ? context->category_fallback : request.origin.category;
    text += "\ncategory: " + (category.empty() ? std::string("not known") : category);
    text += "\nhost program: " + host_text(request.origin);
    text += "\nthe value goes: " + value_destination(request);
  }
  if (request.run_only) text += "\n" + std::string(kForRunOnlyLine);
  if (context != nullptr) {
    text += "\nmade: " + audit::local_and_utc_timestamp_at(request.created_at);
    text += "\n" + waiting_line(request, context->now);
    for (const auto& [answer, term] : context->answers) text += "\n" + answer + " grants: " + term_words(term);
    text += "\n" + std::string(kAsTheServerSawIt);
  }
  if (!question.empty()) {
    text += '\n';
    text += question;
  }
  return text;
}

}  // namespace kestrune::policy
