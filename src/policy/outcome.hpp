// The outcomes of a secret request: the `result` of get_secret audit records and the decisions of
// the direct get command.
#pragma once
#include <string_view>

namespace kestrune::policy {

enum class Outcome {
  kGranted,
  kPendingConfirmation,
  kDeniedByUser,
  kRateLimited,
  kCategoryDenied,
  kProcessDenied,
  kNotFound,
  kDeniedRecordNotShared,
  kBridgeError,
};

// The code written to the audit log ("granted", "pending_confirmation", ...).
std::string_view outcome_code(Outcome outcome);

}  // namespace kestrune::policy
