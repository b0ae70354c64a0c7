// "get": one secret read from the console under the policy, each decision with its own message and
// exit status. Its checks are close to the get_secret tool's but deliberately not the same: the
// order differs, only KESTRUNE_AGENT_ALLOW counts in vault mode, and a category refusal is named.
#include <algorithm>
#include <variant>

#include "audit/log.hpp"
#include "audit/prefetch.hpp"
#include "bridge/operations.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "pipeline/sealed_source.hpp"
#include "policy/caller_check.hpp"
#include "policy/category.hpp"
#include "policy/config.hpp"
#include "policy/denials.hpp"
#include "policy/grants.hpp"
#include "policy/identity.hpp"
#include "policy/outcome.hpp"
#include "policy/pending.hpp"
#include "vault/items.hpp"
#include "vault/unlock.hpp"

namespace kestrune::cli {
namespace {

using policy::Decision;
using policy::Outcome;

int exit_status(Outcome outcome) {
  switch (outcome) {
    case Outcome::kGranted: return 0;
    case Outcome::kPendingConfirmation: return 2;
    case Outcome::kNotFound: return 3;
    case Outcome::kDeniedRecordNotShared: return 4;
    case Outcome::kDeniedByUser: return 5;
    case Outcome::kRateLimited: return 6;
    case Outcome::kProcessDenied: return 7;
    case Outcome::kCategoryDenied:
    case Outcome::kBridgeError: return 8;
  }
  return kExitError;
}


// A request queued for the human; `before` is said first (a bridge's error text and " / ").
Decision pending(const std::string& vault_path, const std::string& name, const std::string& before = {}) {
  auto id = policy::create_request(vault_path, name);
  if (!id) return {Outcome::kPendingConfirmation, policy::request_not_queued_message(id.error()), true};
  return {Outcome::kPendingConfirmation, before + policy::confirmation_required_message(*id)};
}


// What the vault steps ask of the opened vault: the item a title names, as the policy judges it,
// and its value on a basis. With full access every item found has its value; with a sealed agent
// key only what the human sealed for that basis, and a basis without a value counts as absent.
class VaultItems {
 public:
  virtual ~VaultItems() = default;
  virtual std::optional<vault::ItemSummary> find(const std::string& name) = 0;
  virtual std::optional<Decision> release(const std::string& vault_path, const std::string& agent,
                                          const std::string& name, pipeline::Basis basis) = 0;
};

class FullAccessItems : public VaultItems {
 public:
  explicit FullAccessItems(const vault::UnlockedVault& unlocked) : unlocked_(unlocked) {}
  std::optional<vault::ItemSummary> find(const std::string& name) override {
    item_ = vault::find_item_by_title(unlocked_, name);
    if (!item_) return std::nullopt;
    const policy::ItemCategory category = policy::item_category(item_->url, item_->notes);
    return vault::ItemSummary{item_->title, item_->agent_allow, category.site_password, category.with_notes, item_->id};
  }
  std::optional<Decision> release(const std::string&, const std::string&, const std::string&, pipeline::Basis) override {
    return Decision{Outcome::kGranted, item_->password};
  }

 private:
  const vault::UnlockedVault& unlocked_;
  std::optional<vault::Item> item_;
};

class SealedItems : public VaultItems {
 public:
  explicit SealedItems(pipeline::SealedSource& source) : source_(source) {}
  std::optional<vault::ItemSummary> find(const std::string& name) override {
    const vault::ItemSummary* summary = source_.find(name);
    if (summary == nullptr) return std::nullopt;
    return *summary;
  }
  std::optional<Decision> release(const std::string& vault_path, const std::string& agent, const std::string& name,
                                  pipeline::Basis basis) override {
    return source_.release(vault_path, agent, name, basis);
  }

 private:
  pipeline::SealedSource& source_;
};

Decision decide_from_vault(VaultItems& items, const std::string& vault_path, const std::string& agent,
                          const std::string& name) {
  if (auto refusal = policy::check_caller(vault_path, agent)) return std::move(*refusal);
  const auto item = items.find(name);
  if (!item) return {Outcome::kNotFound, "not found"};
  if (!item->agent_allow) return {Outcome::kDeniedRecordNotShared, "denied: record is not shared with agents"};
  const auto allow_list = policy::env_allow_list();
  if (std::find(allow_list.begin(), allow_list.end(), name) != allow_list.end()) {
    if (auto released = items.release(vault_path, agent, name, pipeline::Basis::kAutoAllowed)) return std::move(*released);
  }
  if (policy::has_valid_grant(vault_path, name, agent)) {
    if (auto released = items.release(vault_path, agent, name, pipeline::Basis::kGrant)) return std::move(*released);
  }
  if (!policy::category_allowed(policy::load_config(vault_path), item->has_url, item->has_notes)) {
    return {Outcome::kCategoryDenied, "denied: category is not allowed for agents"};
  }
  if (auto seconds = policy::cooldown_remaining(vault_path, name, agent)) return {Outcome::kDeniedByUser, policy::denied_by_user_message(*seconds)};
  return pending(vault_path, name);
}

Decision decide_from_bridge(const std::string& vault_path, const std::string& agent, const std::string& name) {
  if (auto refusal = policy::check_caller(vault_path, agent)) return std::move(*refusal);
  // Here a running denial wins over a grant and over the allow lists.
  if (auto seconds = policy::cooldown_remaining(vault_path, name, agent)) return {Outcome::kDeniedByUser, policy::denied_by_user_message(*seconds)};
  const auto names = bridge::bridge_list(vault_path).value_or(std::vector<std::string>{});
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    return {Outcome::kCategoryDenied, "denied: record is not available to agents (flag or category)"};
  }
  if (!policy::is_auto_allowed(vault_path, name) && !policy::has_valid_grant(vault_path, name, agent)) {
    return pending(vault_path, name);
  }
  auto value = bridge::bridge_fetch(vault_path, name);
  if (value) return {Outcome::kGranted, std::move(*value)};
  if (value.error().find("category") != std::string::npos) return {Outcome::kCategoryDenied, "denied: " + value.error()};
  return pending(vault_path, name, value.error() + " / ");
}

// Decides, audits, and prints; returns the exit status.
int decide_and_report(const Invocation& invocation) {
  const std::string& vault_path = invocation.vault_path;
  const std::string name = invocation.operand(1);
  Decision verdict{Outcome::kNotFound, {}};
  std::string agent;
  if (name.size() > policy::kMaxSecretNameBytes) {
    agent = policy::resolve_agent_name();
    verdict = {Outcome::kNotFound, "not found"};
  } else if (policy::use_bridge(vault_path)) {
    agent = policy::resolve_agent_name();
    verdict = decide_from_bridge(vault_path, agent, name);
  } else {
    auto access = vault::open_vault_access(vault_path);
    if (!access) return fail(access.error());
    agent = policy::resolve_agent_name();
    if (auto* unlocked = std::get_if<vault::UnlockedVault>(&*access)) {
      FullAccessItems items(*unlocked);
      verdict = decide_from_vault(items, vault_path, agent, name);
    } else {
      auto source = pipeline::SealedSource::serve(vault_path, {}, std::move(std::get<vault::SealedVault>(*access).key_pair));
      if (!source) return fail(source.error());
      SealedItems items(**source);
      verdict = decide_from_vault(items, vault_path, agent, name);
    }
  }
  // A request that could not be queued has no id to give: an error, like a vault not opened.
  if (verdict.failed) return fail(verdict.text);
  // Audited before anything is shown, so no value leaves without its record.
  auto recorded = audit::record_get_secret_audit(vault_path, agent, name, policy::outcome_code(verdict.outcome));
  if (verdict.outcome == Outcome::kGranted) {
    if (!recorded) return fail(std::string(audit::kAuditWriteFailedPrefix) + recorded.error());
    print_value_line(verdict.text);
  } else {
    print_error_line(verdict.text);
  }
  return exit_status(verdict.outcome);
}

}  // namespace

int run_get(const Invocation& invocation) {
  const std::string& vault_path = invocation.vault_path;
  // The audit log's key is derived on another core while the vault's is derived here.
  audit::prefetch_audit(vault_path);
  const int status = decide_and_report(invocation);
  audit::settle_audit_prefetch();
  return status;
}

}  // namespace kestrune::cli
