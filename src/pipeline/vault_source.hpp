// The vault file as the source of secrets, opened with the master password or a full-access agent
// key. The server holds the data key for days, and the owner changes the vault meanwhile, so before
// each request it looks whether the vault (or the agent key file) changed and reads it again under
// the key it holds: only a changed wrap of the data key costs a derivation.
#pragma once
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "pipeline/files_seen.hpp"
#include "pipeline/source.hpp"
#include "platform/file_identity.hpp"
#include "vault/item_index.hpp"
#include "vault/records.hpp"
#include "vault/unlocked_vault.hpp"

namespace kestrune::pipeline {

class VaultSource : public SecretSource {
 public:
  // Reads and unlocks the vault (open_vault's errors, unchanged). The titles are indexed in the
  // background, so the first answer does not wait for a walk over a large vault.
  static std::expected<std::unique_ptr<VaultSource>, std::string> open(const std::string& vault_path);
  // Serves a vault already opened, following its files from how `seen` found them; `plan`, when
  // made of this vault as it was read, spares the index that part.
  static std::unique_ptr<VaultSource> serve(std::string vault_path, const FilesSeen& seen,
                                            vault::UnlockedVault unlocked, vault::ItemPlan plan = {});
  ~VaultSource() override;

  SourceKind kind() const override { return SourceKind::kVault; }
  std::expected<void, std::string> refresh() override;
  std::expected<std::vector<std::string>, std::string> shared_names(const policy::PolicySnapshot& policy) override;
  std::vector<std::string> run_only_names(const policy::PolicySnapshot& policy) override;
  Standing standing(const policy::PolicySnapshot& policy, const std::string& name) override;
  // The item's password, whatever the basis: a full-access key reads every item.
  Release release(const std::string& agent, const std::string& name, Basis basis) override;
  // The vault's encrypted items (their texts: at 100,000 items freeing them one by one took a tenth
  // of a key derivation as "get" ended). Nothing is asked of the source afterwards.
  void leave_to_process_end() override;

 private:
  // The item `name` titles, decrypted: nothing when no readable item has this title.
  std::optional<vault::Item> find(const std::string& name);

  // The files as last read, and what was made of them.
  struct Snapshot {
    std::optional<platform::FileIdentity> vault_file;
    std::optional<platform::FileIdentity> agent_key_file;
    std::optional<std::string> agent_key_text;  // the agent key file as read (no secret in it)
    std::unique_ptr<vault::UnlockedVault> unlocked;
    std::shared_future<vault::ItemIndex> index;
  };

  explicit VaultSource(std::string vault_path) : vault_path_(std::move(vault_path)) {}
  const vault::ItemIndex& index() const { return current_.index.get(); }

  std::string vault_path_;
  Snapshot current_;
  // Why the files on disk cannot be served now; cleared once they can again.
  std::optional<std::string> broken_;
};

}  // namespace kestrune::pipeline
