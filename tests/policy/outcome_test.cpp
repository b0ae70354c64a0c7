#include "policy/outcome.hpp"

#include <gtest/gtest.h>

namespace kestrune::policy {
namespace {

TEST(Outcome, CodesAreTheAuditTexts) {
  const struct {
    Outcome outcome;
    std::string_view code;
  } cases[] = {
      {Outcome::kGranted, "granted"},
      {Outcome::kPendingConfirmation, "pending_confirmation"},
      {Outcome::kDeniedByUser, "denied_by_user"},
      {Outcome::kRateLimited, "rate_limited"},
      {Outcome::kCategoryDenied, "category_denied"},
      {Outcome::kProcessDenied, "process_denied"},
      {Outcome::kNotFound, "not_found"},
      {Outcome::kDeniedRecordNotShared, "denied_record_not_shared"},
      {Outcome::kBridgeError, "bridge_error"},
      {Outcome::kError, "error"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_code(c.outcome), c.code);
}

}  // namespace
}  // namespace kestrune::policy
