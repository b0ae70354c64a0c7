#include "pipeline/open_source.hpp"

#include <variant>

#include "pipeline/bridge_source.hpp"
#include "pipeline/files_seen.hpp"
#include "pipeline/sealed_source.hpp"
#include "pipeline/vault_source.hpp"
#include "policy/config.hpp"
#include "vault/unlock.hpp"

namespace kestrune::pipeline {

std::expected<std::unique_ptr<SecretSource>, std::string> open_secret_source(const std::string& vault_path) {
  // Decided once: a change of password, bridge switch or token file applies at the next start.
  if (policy::use_bridge(vault_path)) return std::make_unique<BridgeSource>(vault_path);
  // Identities first: a change made while the files are being read is then seen at the first request.
  const FilesSeen seen = FilesSeen::now(vault_path);
  // While the key is derived, the index's work that needs no key is done.
  vault::ItemPlan plan;
  auto access = vault::open_vault_access(vault_path,
                                         [&plan](const vault::Vault& vault) { plan = vault::ItemIndex::plan(vault); });
  if (!access) return std::unexpected(std::move(access.error()));
  if (auto* unlocked = std::get_if<vault::UnlockedVault>(&*access)) {
    return std::unique_ptr<SecretSource>(VaultSource::serve(vault_path, seen, std::move(*unlocked), std::move(plan)));
  }
  auto sealed = SealedSource::serve(vault_path, seen, std::move(std::get<vault::SealedVault>(*access).key_pair));
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  return std::unique_ptr<SecretSource>(std::move(*sealed));
}

}  // namespace kestrune::pipeline
