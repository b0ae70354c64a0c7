// What the server holds for its whole run: the secret source chosen at start and the vault path.
#pragma once
#include <optional>
#include <string>

#include "vault/unlocked_vault.hpp"

namespace kestrune::mcp {

enum class SecretSource { kVault, kBridge };

struct ServeState {
  SecretSource source = SecretSource::kVault;
  std::optional<vault::UnlockedVault> vault;  // present in vault mode only
  std::string vault_path;
};

}  // namespace kestrune::mcp
