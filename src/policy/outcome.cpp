#include "policy/outcome.hpp"

namespace kestrune::policy {

std::string_view outcome_code(Outcome outcome) {
  switch (outcome) {
    case Outcome::kGranted: return "granted";
    case Outcome::kPendingConfirmation: return "pending_confirmation";
    case Outcome::kDeniedByUser: return "denied_by_user";
    case Outcome::kRateLimited: return "rate_limited";
    case Outcome::kCategoryDenied: return "category_denied";
    case Outcome::kProcessDenied: return "process_denied";
    case Outcome::kNotFound: return "not_found";
    case Outcome::kDeniedRecordNotShared: return "denied_record_not_shared";
    case Outcome::kBridgeError: return "bridge_error";
  }
  return "";
}

}  // namespace kestrune::policy
