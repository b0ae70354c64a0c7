/*
 * Turns the text of an approval choice into a lifetime and a use count, and such a term back into
 * words. A missing count means no limit on hand-outs.
 */
#include "policy/approval_term.hpp"

#include "text/duration.hpp"

namespace kestrune::policy {

ApprovalTerm once_term(std::uint64_t ttl_secs) { return {ttl_secs, 1}; }

std::expected<ApprovalTerm, std::string> duration_term(std::string_view text) {
  const auto seconds = text::parse_duration(text);
  // The limit itself passes: 86400 seconds is accepted, 86401 refused.
  if (!seconds || *seconds > kMaxApprovalSecs) return std::unexpected(std::string(kDurationUsageText));
  return ApprovalTerm{*seconds, std::nullopt};
}

bool is_approval_default(std::string_view text) {
  return text.empty() || text == kOnceWord || duration_term(text).has_value();
}

ApprovalTerm default_term(std::string_view approval_default, std::uint64_t ttl_secs) {
  if (approval_default == kOnceWord) return once_term(ttl_secs);
  if (auto term = duration_term(approval_default)) return *term;
  // Empty text ends here, and so does text that is_approval_default() refuses; ttl_secs is not
  // held to kMaxApprovalSecs.
  return {ttl_secs, std::nullopt};
}

std::string term_words(const ApprovalTerm& term) {
  const std::string lasting = text::duration_words(term.lifetime_secs);
  if (term.uses == 1) return "once: one hand-out, within " + lasting;
  if (term.uses) return std::to_string(*term.uses) + " hand-outs, within " + lasting;
  return lasting + ", any number of hand-outs";
}

}  // namespace kestrune::policy
