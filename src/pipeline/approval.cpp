/*
 * Carries out a person's answers to queued requests, and counts the hand-outs that follow, as
 * locked changes to the policy stores, the sealed values and the audit log. approve, deny and
 * revoke share one order: ready the log, take the store lock, change the files, then append the
 * record while the lock is still held. use_grant takes the same lock but appends no audit record.
 * When a change was made but its record could not be written, the answer still succeeds and
 * carries the reason along, because the change already stands.
 */
#include "pipeline/approval.hpp"

#include <algorithm>

#include "audit/log.hpp"
#include "audit/prefetch.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "policy/category.hpp"
#include "policy/config.hpp"
#include "policy/denials.hpp"
#include "policy/store.hpp"
#include "vault/agent_key_file.hpp"
#include "vault/items.hpp"
#include "vault/sealed_values.hpp"
#include "vault/unlock.hpp"
#include "vault/vault_file.hpp"

namespace kestrune::pipeline {
namespace {

std::string no_item_text(std::string_view secret) {
  return "no item titled " + std::string(secret) + " in the vault to seal for the agent; nothing was approved";
}

// One text serves both a cleared flag and a closed category, so seal answers two standings with
// it.
std::string not_shared_text(std::string_view secret) {
  return std::string(secret) + " is not shared with agents (its flag or its category); nothing was approved";
}

std::string not_for_agent_text(std::string_view secret, std::string_view agent) {
  return std::string(secret) + " is not shared with agent " + std::string(agent) + "; nothing was approved";
}

// The person's record is written under the lock, where a log is never parsed nor a key derived:
// so both happen here first, before it is taken. Under the lock only a log rewritten meanwhile
// is read again.
void ready_the_log(const std::string& vault_path) {
  audit::prefetch_audit(vault_path);
  audit::settle_audit_prefetch();
}

// Appends `records` (under the lock the caller holds): nothing when it worked, else why not.
std::optional<std::string> record(const std::string& vault_path, const std::vector<json::Value>& records) {
  auto recorded = audit::append_audit_records(vault_path, records);
  if (recorded) return std::nullopt;
  return std::move(recorded.error());
}

// The record carries the agent and the secret of the request, so the person's answer lines up in
// the log with the call that asked.
json::Value decision_record(const policy::PendingRequest& request, std::string_view tool, std::string_view result) {
  return audit::audit_record(request.agent, tool, request.secret, result);
}

// Under the store lock: drops the sealed values of the grants of `secret` (of `agent` only, when
// given). Writes nothing when there is nothing to drop.
std::expected<void, std::string> drop_sealed_grant_values(const std::string& vault_path, std::string_view secret,
                                                          std::optional<std::string_view> agent) {
  // Without a sealed-values file there is nothing to drop, so revoking succeeds without reading or
  // creating one.
  if (!platform::path_exists(vault::sealed_values_path(vault_path))) return {};
  auto sealed = vault::read_sealed_values(vault_path);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  if (vault::drop_grant_values(*sealed, secret, agent) == 0) return {};
  return vault::write_sealed_values(vault_path, std::move(*sealed));
}

}  // namespace

bool approvals_need_sealing(const std::string& vault_path) {
  const auto document = vault::read_agent_key_document(vault_path);
  return document && vault::sealed_file_of(*document) != nullptr;
}

// The constructor is private, so a sealer starts only here: holding one means that a password did
// open the vault it was given.
std::optional<GrantSealer> GrantSealer::unlock(const vault::Vault& vault, std::string_view password) {
  auto data_key = vault::unlock_with_password(vault, password);
  if (!data_key) return std::nullopt;
  return GrantSealer(std::move(*data_key));
}

std::expected<void, std::string> GrantSealer::seal(const std::string& vault_path, const policy::PendingRequest& request,
                                                   const policy::Grant& grant) const {
  // The files as they are now, under the lock: a key replaced or an item changed since the password
  // was given is sealed for as it is.
  const auto document = vault::read_agent_key_document(vault_path);
  if (!document) return std::unexpected(document.error());
  const vault::SealedAgentKeyFile* sealed_file = vault::sealed_file_of(*document);
  if (sealed_file == nullptr) return {};  // no longer sealed: the grant alone is what counts
  // Sealing takes only the public half of the agent's key, so nothing secret of the agent's is
  // needed to approve.
  const auto public_key = vault::public_key_of(*sealed_file);
  if (!public_key) return std::unexpected(public_key.error());

  auto vault = vault::read_vault_file(vault_path);
  if (!vault) return std::unexpected(std::move(vault.error()));
  // The unlocked vault takes a key of its own. The held key is cloned rather than moved out, so
  // one sealer can serve several approvals after a single password.
  const vault::UnlockedVault unlocked{std::move(*vault), data_key_.clone()};
  const auto item = vault::find_item_by_title(unlocked, request.secret);
  if (!item) return std::unexpected(no_item_text(request.secret));
  // Judged by the configuration as it is now and for the grant's agent, before the sealed values
  // are read or written, so a refusal leaves them untouched.
  switch (policy::item_standing(policy::load_config(vault_path), grant.agent, *item)) {
    case policy::ItemStanding::kOpen: break;
    case policy::ItemStanding::kNotForAgent: return std::unexpected(not_for_agent_text(request.secret, grant.agent));
    case policy::ItemStanding::kNotShared:
    case policy::ItemStanding::kClosedCategory: return std::unexpected(not_shared_text(request.secret));
  }

  // The entry is added in memory and the whole set written back. This read and the write at the
  // end must stay under one hold of the lock, or an entry written in between would be lost.
  auto sealed = vault::read_sealed_values(vault_path);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  // The expiry and the count go into the entry with the value. A grant for 3 hand-outs passes 3;
  // one without a count passes 0.
  if (auto added = vault::add_grant_value(*sealed, *public_key, *item, grant.agent, grant.expires_at,
                                          grant.uses_left.value_or(0));
      !added) {
    return std::unexpected(added.error().text());
  }
  return vault::write_sealed_values(vault_path, std::move(*sealed));
}

std::optional<LeaseLimit> lease_limit_reached(const std::string& vault_path, std::string_view secret) {
  const std::uint64_t limit = policy::load_config(vault_path).max_leases_per_secret;
  // Without this test a limit of 0 would make every secret look full, since 0 live leases are not
  // fewer than 0.
  if (limit == 0) return std::nullopt;
  const std::uint64_t live = policy::count_live_leases(policy::load_grants(vault_path), secret, platform::unix_now());
  // With a limit of 3, two live leases give nothing and three give {3, 3}. A count above the
  // limit, say 4 after the limit was lowered, gives {4, 3}.
  if (live < limit) return std::nullopt;
  return LeaseLimit{live, limit};
}

// Works by elimination. A grant carrying the request's id means it was approved, and a running
// cooldown means it was denied; only then does the lease count decide. The grant must be looked
// for first: with a limit of 2 and one live lease, approving this very request brings the secret
// to its limit, which must not read as a refusal.
std::optional<LeaseLimit> refused_by_lease_limit(const std::string& vault_path, const policy::PendingRequest& request) {
  const auto grants = policy::load_grants(vault_path);
  if (std::ranges::any_of(grants, [&](const policy::Grant& g) { return g.request_id == request.id; }))
    return std::nullopt;
  if (policy::cooldown_remaining(vault_path, request.secret, request.agent)) return std::nullopt;
  return lease_limit_reached(vault_path, request.secret);
}

// plan_approval settles what is to change and carry_out writes it; sealing sits between the two,
// so a value that cannot be sealed stops the approval while the request is still queued.
std::expected<Answered, NotApproved> approve(const std::string& vault_path, std::string_view id,
                                             const policy::PendingRequest* shown, const GrantSealer* sealer,
                                             const policy::ApprovalTerm* term) {
  // The last three fields stay empty here: only the refusal by the lease limit fills in a request,
  // a limit and a possible recording error.
  const auto refused = [](std::string text) { return std::unexpected(NotApproved{std::move(text), {}, {}, {}}); };
  ready_the_log(vault_path);
  const auto lock = policy::lock_stores(vault_path);
  if (lock.timed_out()) return refused(std::string(audit::kFilesLockedText));
  auto approval = policy::plan_approval(vault_path, id, shown, term);
  if (!approval) return refused(std::move(approval.error()));
  // What belongs with the grant is written first: a reader never sees the grant without it.
  if (approval->grant && sealer != nullptr) {
    // Sealed from the planned grant, so the entry gets the same expiry and count that carry_out is
    // about to write.
    if (auto sealed = sealer->seal(vault_path, approval->request, *approval->grant); !sealed)
      return refused(std::move(sealed.error()));
  }
  // Runs for a plan without a grant too: that is how a request refused by the lease limit leaves
  // the queue.
  if (auto written = policy::carry_out(vault_path, *approval); !written) return refused(std::move(written.error()));
  const policy::PendingRequest& request = approval->request;
  if (!approval->grant) {
    const LeaseLimit limit{approval->live_leases, approval->max_leases};
    return std::unexpected(
        NotApproved{policy::lease_limit_text(request.secret, limit.live, limit.limit), request, limit,
                    record(vault_path, {decision_record(request, audit::kApproveTool, audit::kLeaseLimitResult)})});
  }
  // The record must be built before the return moves the request out, because `request` is a
  // reference into the approval.
  auto unrecorded = record(vault_path, {decision_record(request, audit::kApproveTool, audit::kDecisionResult)});
  return Answered{std::move(approval->request), std::move(unrecorded), approval->term, approval->plain_ttl};
}

std::expected<Answered, std::string> deny(const std::string& vault_path, std::string_view id,
                                          const policy::PendingRequest* shown) {
  ready_the_log(vault_path);
  const auto lock = policy::lock_stores(vault_path);
  if (lock.timed_out()) return std::unexpected(std::string(audit::kFilesLockedText));
  auto denied = policy::deny_request(vault_path, id, shown);
  if (!denied) return std::unexpected(std::move(denied.error()));
  // Built from the request that deny_request returned, not from `shown`, which may be null.
  auto unrecorded = record(vault_path, {decision_record(*denied, audit::kDenyTool, audit::kDecisionResult)});
  return Answered{std::move(*denied), std::move(unrecorded)};
}

std::expected<bool, std::string> use_grant(const std::string& vault_path, const policy::Grant& grant,
                                           bool sealed_count) {
  // With no count in the grant or in the sealed entry there is nothing to write down, so this
  // returns without taking the lock.
  if (!grant.uses_left && !sealed_count) return true;
  const auto lock = policy::lock_stores(vault_path);
  if (lock.timed_out()) return std::unexpected(std::string(audit::kFilesLockedText));
  // `grant` is the caller's earlier copy, while the count is taken from the stores under the lock.
  // If two calls hold copies with one hand-out left, the first gets kLast and goes on, and the
  // second finds kGone and returns false.
  auto counted = policy::count_hand_out(vault_path, grant);
  if (!counted) return std::unexpected(std::move(counted.error()));
  if (*counted == policy::GrantUse::kGone) return false;
  // Going from 3 hand-outs to 2 skips this block unless the value came from a counted sealed
  // entry; such an entry is dropped after one hand-out, whatever count the grants file still
  // shows.
  if (*counted == policy::GrantUse::kLast || sealed_count) {
    if (*counted == policy::GrantUse::kUncounted) {
      // The count was taken off the grants file; the sealed one holds, and this was its last.
      std::vector<policy::Grant> grants = policy::load_grants(vault_path);
      // The grant stays in the file with 0 hand-outs left instead of being erased. It is matched
      // by equality with the caller's grant, not by secret and agent alone.
      for (policy::Grant& g : grants) {
        if (g == grant) g.uses_left = 0;
      }
      if (auto saved = policy::save_grants(vault_path, grants); !saved)
        return std::unexpected(std::move(saved.error()));
    }
    if (platform::path_exists(vault::sealed_values_path(vault_path))) {
      auto sealed = vault::read_sealed_values(vault_path);
      if (!sealed) return std::unexpected(std::move(sealed.error()));
      // Secret, agent and expiry pick the entry; the expiry is the one seal stored from the grant.
      if (vault::drop_counted_grant_value(*sealed, grant.secret, grant.agent, grant.expires_at) > 0) {
        if (auto written = vault::write_sealed_values(vault_path, std::move(*sealed)); !written)
          return std::unexpected(std::move(written.error()));
      }
    }
  }
  return true;
}

std::expected<Revoked, std::string> revoke(const std::string& vault_path, std::string_view secret,
                                           std::optional<std::string_view> agent) {
  ready_the_log(vault_path);
  // The grants and the values sealed for them leave in one change.
  const auto lock = policy::lock_stores(vault_path);
  if (lock.timed_out()) return std::unexpected(std::string(audit::kFilesLockedText));
  auto ended = policy::revoke_grants(vault_path, secret, agent);
  if (!ended) return std::unexpected(std::move(ended.error()));
  // Dropped even when no grant was live: a value left behind is still the agent's to open.
  Revoked revoked{std::move(*ended), drop_sealed_grant_values(vault_path, secret, agent), std::nullopt};
  // When no live grant ended there is nothing to record, even if a leftover sealed value was
  // dropped.
  if (!revoked.ended.empty()) {
    std::vector<json::Value> records;
    for (const policy::Grant& grant : revoked.ended)
      records.push_back(audit::audit_record(grant.agent, audit::kRevokeTool, grant.secret, audit::kDecisionResult));
    // All records go in one append: ending three grants writes three records and leaves at most
    // one reason for a failure.
    revoked.unrecorded = record(vault_path, records);
  }
  // Returned as a success even if the drop or the append failed, since the grants have already
  // ended; the caller has to look at `dropped` and `unrecorded`.
  return revoked;
}

}  // namespace kestrune::pipeline
