// The person's answers to the agent's requests, carried out: approving (a grant, and for a sealed
// agent key its value sealed to the agent in the same change), denying, and revoking grants.
// "approve", "deny", "revoke", "watch --ask" and "watch --dialog" ask the person and print what
// came of it; everything else happens here.
//
// Each change and the person's record of it in the audit log are written under one hold of the
// files' lock, the record before the lock is let go. A waiting get_secret learns of an answer by
// taking that lock after the request left the queue, so its own record ("granted") always comes
// after the "approve ... ok" that allowed it.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "policy/approval_term.hpp"
#include "policy/grants.hpp"
#include "policy/pending.hpp"
#include "vault/records.hpp"
#include "vault/secret_bytes.hpp"

namespace kestrune::pipeline {

// Returns true iff the agent key file beside the vault is a sealed one. Then a grant is worth
// something to the agent only with the item's value sealed to it beside the grant, and reading
// the value takes the vault's data key, which only the master password gives. (No file, the
// full-access form, or one that cannot be read: there is no key to seal to, and the grant alone
// is what the server goes by.)
bool approvals_need_sealing(const std::string& vault_path);

// Seals the values of approved grants for a sealed agent key, with the vault's data key held in
// locked memory (wiped when the sealer dies).
class GrantSealer {
 public:
  // Opens `vault` with the master password: the one derivation, made before any lock is taken.
  // Nothing when the password does not open it.
  static std::optional<GrantSealer> unlock(const vault::Vault& vault, std::string_view password);

  // The vault's data key, for reading what a request names (its category) without asking again.
  const vault::SecretKey& data_key() const { return data_key_; }

  // Seals the value of the item `request` names as the value of `grant`, to the public key the
  // agent key file holds now, into the sealed-values file. Runs under the store lock. Refuses an
  // item that is missing or not open to agents: a value sealed to the agent is the agent's,
  // whatever the server would answer. Does nothing once the agent key is no longer sealed.
  std::expected<void, std::string> seal(const std::string& vault_path, const policy::PendingRequest& request,
                                        const policy::Grant& grant) const;

 private:
  explicit GrantSealer(vault::SecretKey data_key) : data_key_(std::move(data_key)) {}
  vault::SecretKey data_key_;
};

// A secret whose live grants (over all agents) are as many as `max_leases_per_secret` allows: an
// approval of a request for it is refused.
struct LeaseLimit {
  std::uint64_t live = 0;
  std::uint64_t limit = 0;
};

// The secret's lease count when it is at its limit now, else nothing (also with no limit, 0).
std::optional<LeaseLimit> lease_limit_reached(const std::string& vault_path, std::string_view secret);

// For `request`, which has left the queue: the lease limit that refused it (an approval elsewhere
// found its secret at the limit), as far as the files tell: no grant was made for it, it was not
// denied, and its secret is at its limit now. Nothing when it was answered.
std::optional<LeaseLimit> refused_by_lease_limit(const std::string& vault_path, const policy::PendingRequest& request);

// An answer carried out.
struct Answered {
  policy::PendingRequest request;         // the request approved or denied
  std::optional<std::string> unrecorded;  // why the person's record is not in the log (the answer stands)
  policy::ApprovalTerm term = {};         // an approval: what its grant is for
  bool plain_ttl = true;                  // ... and that is `ttl_secs` with any number of hand-outs
};

// An approval that made no grant.
struct NotApproved {
  std::string text;  // why: the lease-limit text, "request {id} not found", a sealing or write error
  // The lease limit refused it: the request left the queue all the same, and the attempt is in
  // the log (result audit::kLeaseLimitResult).
  std::optional<policy::PendingRequest> request;
  std::optional<LeaseLimit> lease_limit;
  std::optional<std::string> unrecorded;
};

// Approves the first request with exactly this id: a grant for `term` (the configuration's
// default_term when null), sealed by `sealer` when given, and the person's record ("approve", "ok"). With `shown`, the
// request the person saw, which the id must still name (policy::plan_approval). Nothing is written when it fails before
// the grant (not found, changed, not approvable, the value cannot be sealed).
std::expected<Answered, NotApproved> approve(const std::string& vault_path, std::string_view id,
                                             const policy::PendingRequest* shown = nullptr,
                                             const GrantSealer* sealer = nullptr,
                                             const policy::ApprovalTerm* term = nullptr);

// Denies the first request with exactly this id (policy::deny_request), with the person's record
// ("deny", "ok").
std::expected<Answered, std::string> deny(const std::string& vault_path, std::string_view id,
                                          const policy::PendingRequest* shown = nullptr);

// One hand-out of `grant` counted (policy::count_hand_out) and, at its last, the value sealed for
// it dropped, in one change under the store lock. `sealed_count`: the value came from a sealed
// entry with a count of hand-outs, which binds whatever the grants file says now (an entry's count
// is sealed with its value; the grants file is anyone's to edit), so its value goes with this
// hand-out. Returns false when nothing is left of the grant (another call made its last hand-out
// meanwhile): then the value must not go out.
std::expected<bool, std::string> use_grant(const std::string& vault_path, const policy::Grant& grant,
                                           bool sealed_count);

struct Revoked {
  std::vector<policy::Grant> ended;          // the live grants ended, in file order
  std::expected<void, std::string> dropped;  // the sealed values' removal, or why it failed
  std::optional<std::string> unrecorded;     // why the person's record is not in the log
};

// Ends the live grants of `secret` (only `agent`'s when given) and drops the values sealed for
// them, in one change, with one record ("revoke", "ok") per grant ended. A value left behind
// without a grant is dropped too: it is still the agent's to open. Fails, changing nothing, when
// the grants cannot be written or the lock cannot be had.
std::expected<Revoked, std::string> revoke(const std::string& vault_path, std::string_view secret,
                                           std::optional<std::string_view> agent);

}  // namespace kestrune::pipeline
