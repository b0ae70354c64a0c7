#include "policy/approval_text.hpp"

#include "policy/identity.hpp"
#include "text/display.hpp"

namespace kestrune::policy {

std::string approval_text(const PendingRequest& request, std::string_view question) {
  std::string text = "request: " + displayed_name(request.id, true) + "\n" +
                     "agent: " + displayed_name(request.agent, true) + "\n" +
                     "secret: " + text::displayed_quoted(request.secret, false);
  if (request.run_only) text += "\n" + std::string(kForRunOnlyLine);
  if (!question.empty()) {
    text += '\n';
    text += question;
  }
  return text;
}

}  // namespace kestrune::policy
