// Grants (leases): time-limited permissions for one agent to receive one secret, made by approving
// a pending request, kept in "agent-grants.json" beside the vault.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::policy {

struct Grant {
  std::string secret;
  std::string agent;
  std::uint64_t expires_at = 0;  // live while strictly greater than the current time
  std::string request_id;
  // The hand-outs left of a grant approved for a number of them ("approve --once"); nothing for
  // any number while it lasts. A grant whose last hand-out was made stays in the file with 0, no
  // longer live, as an expired grant does. Written only when set, so a file of grants without it
  // stays as it was.
  std::optional<std::uint64_t> uses_left;

  // Returns true iff it may hand out a value at `now`: before its end, with a hand-out left.
  bool is_live(std::uint64_t now) const { return now < expires_at && uses_left.value_or(1) > 0; }

  bool operator==(const Grant&) const = default;
};

// The grants in file order; empty when the file is missing or any record is bad. Never fails.
std::vector<Grant> load_grants(const std::string& vault_path);

// Fails with "write grants: " and the system's text.
std::expected<void, std::string> save_grants(const std::string& vault_path, const std::vector<Grant>& grants);

// Whether a grant of exactly this secret to exactly this agent is live at `now`.
bool has_live_grant(const std::vector<Grant>& grants, std::string_view secret, std::string_view agent,
                    std::uint64_t now);

// The clock first, then the file: has_live_grant at the current time.
bool has_valid_grant(const std::string& vault_path, std::string_view secret, std::string_view agent);

// The live grants of this secret to this agent in the order they are used: those without a count
// of hand-outs first (so a once-only grant is kept for when nothing else allows), each in file order.
std::vector<Grant> grants_in_use_order(const std::vector<Grant>& grants, std::string_view secret,
                                       std::string_view agent, std::uint64_t now);

// What counting one hand-out of a grant came to.
enum class GrantUse {
  kUncounted,  // the grant hands out any number: nothing was written
  kCounted,    // one hand-out fewer left
  kLast,       // that was its last: the grant is used up
  kGone,       // the grant is no longer in the file, or has none left (used meanwhile)
};

// Under the store lock the caller holds: counts one hand-out of the grant equal to `grant` (its
// secret, agent, end and request), writing the grants. Fails with the write error.
std::expected<GrantUse, std::string> count_hand_out(const std::string& vault_path, const Grant& grant);

// The live grants of `secret` at `now`, over all agents.
std::uint64_t count_live_leases(const std::vector<Grant>& grants, std::string_view secret, std::uint64_t now);

// Takes grants back: under the store lock, removes the live grants of `secret` (only `agent`'s when
// given) and, with them, every expired grant of that secret. Returns the live grants it ended, in
// file order; when none matched it returns an empty list and writes nothing. Fails with the write
// error.
std::expected<std::vector<Grant>, std::string> revoke_grants(const std::string& vault_path, std::string_view secret,
                                                             std::optional<std::string_view> agent);

}  // namespace kestrune::policy
