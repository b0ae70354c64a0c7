// What an approval grants: how long the grant lasts and how many values it hands out. The person
// chooses it when approving ("approve --once", "approve --for 10m", "watch --ask" answering "o");
// the configuration's `approval_default` is what a plain approval gives.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::policy {

// The longest approval a person can choose: past a day, a grant is no longer "for a while".
inline constexpr std::uint64_t kMaxApprovalSecs = 86400;
inline constexpr std::string_view kOnceWord = "once";

struct ApprovalTerm {
  std::uint64_t lifetime_secs = 3600;
  std::optional<std::uint64_t> uses;  // nothing: any number of hand-outs while it lasts
  bool operator==(const ApprovalTerm&) const = default;
};

// One hand-out, within `ttl_secs`.
ApprovalTerm once_term(std::uint64_t ttl_secs);

// "{n}s", "{n}m", "{n}h" (or "1d"), at most kMaxApprovalSecs: any number of hand-outs for that long.
// Fails with kDurationUsageText.
inline constexpr std::string_view kDurationUsageText =
    "a duration is a number and s, m or h (30s, 10m, 2h), at most a day";
std::expected<ApprovalTerm, std::string> duration_term(std::string_view text);

// Returns true iff `text` is a valid `approval_default`: empty (ttl_secs), "once", or a duration.
bool is_approval_default(std::string_view text);

// What a plain approval grants under the configuration's `approval_default` and `ttl_secs`: the
// first, or `ttl_secs` and any number of hand-outs when it is empty.
ApprovalTerm default_term(std::string_view approval_default, std::uint64_t ttl_secs);

// "1 hour, any number of hand-outs", "once: one hand-out, within 1 hour".
std::string term_words(const ApprovalTerm& term);

}  // namespace kestrune::policy
