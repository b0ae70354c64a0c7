#include "pipeline/vault_source.hpp"

#include "pipeline/item_rules.hpp"
#include "vault/agent_key_file.hpp"
#include "vault/unlock.hpp"
#include "vault/vault_file.hpp"

namespace kestrune::pipeline {
namespace {

std::shared_future<vault::ItemIndex> index_in_background(const vault::UnlockedVault& unlocked, vault::ItemPlan plan) {
  return std::async(std::launch::async,
                    [&unlocked, plan = std::move(plan)]() mutable {
                      return vault::ItemIndex::build(unlocked, std::move(plan));
                    })
      .share();
}

}  // namespace

std::expected<std::unique_ptr<VaultSource>, std::string> VaultSource::open(const std::string& vault_path) {
  // Identities first: a change made while the vault is being read is then seen at the first request.
  const FilesSeen seen = FilesSeen::now(vault_path);
  auto unlocked = vault::open_vault(vault_path);
  if (!unlocked) return std::unexpected(std::move(unlocked.error()));
  return serve(vault_path, seen, std::move(*unlocked));
}

std::unique_ptr<VaultSource> VaultSource::serve(std::string vault_path, const FilesSeen& seen,
                                                vault::UnlockedVault unlocked, vault::ItemPlan plan) {
  std::unique_ptr<VaultSource> source(new VaultSource(std::move(vault_path)));
  Snapshot& snapshot = source->current_;
  snapshot.vault_file = seen.vault_file;
  snapshot.agent_key_file = seen.agent_key_file;
  snapshot.agent_key_text = seen.agent_key_text;
  snapshot.unlocked = std::make_unique<vault::UnlockedVault>(std::move(unlocked));
  snapshot.index = index_in_background(*snapshot.unlocked, std::move(plan));
  return source;
}

VaultSource::~VaultSource() {
  // The background walk reads the vault: it must end before the data key is wiped.
  if (current_.index.valid()) current_.index.wait();
}

void VaultSource::leave_to_process_end() {
  if (!current_.unlocked) return;
  if (current_.index.valid()) current_.index.wait();  // it reads the items
  // Reachable from here until the process ends, so no leak checker counts them as lost.
  static auto* const left = new std::vector<std::vector<vault::EncryptedItem>>();
  left->push_back(std::move(current_.unlocked->vault.items));
  current_.unlocked->vault.items.clear();
}

std::expected<void, std::string> VaultSource::refresh() {
  const auto vault_file = platform::file_identity(vault_path_);
  const auto agent_key_file = platform::file_identity(vault::agent_key_path(vault_path_));
  if (vault_file == current_.vault_file && agent_key_file == current_.agent_key_file) {
    if (broken_) return std::unexpected(*broken_);
    return {};
  }

  Snapshot next;
  next.vault_file = vault_file;
  next.agent_key_file = agent_key_file;
  next.agent_key_text = read_agent_key_text(vault_path_);
  auto read = vault::read_vault_file(vault_path_);
  if (!read) {
    // Kept as the last look, so the next request looks again only after a further change.
    current_.vault_file = vault_file;
    current_.agent_key_file = agent_key_file;
    broken_ = std::move(read.error());
    return std::unexpected(*broken_);
  }
  const vault::Vault& held = current_.unlocked->vault;
  const bool same_wraps = read->salt_b64 == held.salt_b64 && read->wrapped_dek == held.wrapped_dek &&
                          next.agent_key_text == current_.agent_key_text;
  if (same_wraps) {
    // The same key opens it: no derivation, only the items are new.
    next.unlocked = std::make_unique<vault::UnlockedVault>(
        vault::UnlockedVault{std::move(*read), current_.unlocked->data_key.clone()});
  } else {
    // A new password, a new agent key or a new vault: opened as a fresh server would open it.
    auto data_key = vault::unlock_data_key(*read, vault_path_);
    if (!data_key) {
      current_.vault_file = vault_file;
      current_.agent_key_file = agent_key_file;
      broken_ = std::string(kVaultNoLongerOpensText);
      return std::unexpected(*broken_);
    }
    next.unlocked =
        std::make_unique<vault::UnlockedVault>(vault::UnlockedVault{std::move(*read), std::move(*data_key)});
  }
  next.index = std::async(std::launch::deferred, [&unlocked = *next.unlocked] {
                 return vault::ItemIndex::build(unlocked);
               }).share();
  next.index.wait();
  if (current_.index.valid()) current_.index.wait();
  current_ = std::move(next);
  broken_.reset();
  return {};
}

std::expected<std::vector<std::string>, std::string> VaultSource::shared_names(const policy::PolicySnapshot& policy) {
  return shared_names_in(index(), policy);
}

std::vector<std::string> VaultSource::run_only_names(const policy::PolicySnapshot& policy) {
  return run_only_names_in(index(), policy);
}

std::optional<vault::Item> VaultSource::find(const std::string& name) { return index().find(*current_.unlocked, name); }

Standing VaultSource::standing(const policy::PolicySnapshot& policy, const std::string& name) {
  return standing_in(index(), policy, name);
}

Release VaultSource::release(const std::string&, const std::string& name, Basis) {
  auto item = find(name);
  // Looked up just before: only a vault item that stopped decrypting in between is missing here.
  if (!item) return {Release::Kind::kGone, {}, {}};
  return {Release::Kind::kValue, vault::SecretText::take(item->password), {}};
}

}  // namespace kestrune::pipeline
