// What the server holds for its whole run: the secret source chosen at start and the vault path.
#pragma once
#include <future>
#include <optional>
#include <string>

#include "vault/item_index.hpp"
#include "vault/unlocked_vault.hpp"

namespace kestrune::mcp {

enum class SecretSource { kVault, kBridge };

struct ServeState {
  SecretSource source = SecretSource::kVault;
  std::optional<vault::UnlockedVault> vault;  // present in vault mode only
  // Titles and policy facts of the vault's items, built in the background once the vault is
  // open, so that the first answer does not wait for a walk over a large vault.
  std::shared_future<vault::ItemIndex> items;
  std::string vault_path;
};

}  // namespace kestrune::mcp
