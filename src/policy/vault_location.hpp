// Where the vault is when no --vault names it, and whether anything is there at all: what both
// programs ask before they work on a vault path.
#pragma once
#include <string>

namespace kestrune::policy {

inline constexpr const char* kVaultPathVariable = "KESTRUNE_VAULT";
inline constexpr const char* kDefaultVaultPath = "vault.json";

// KESTRUNE_VAULT when it is set and not empty, else "vault.json" in the current folder.
std::string default_vault_path();

// Returns true iff the vault or any file the programs keep beside it exists: the four policy
// stores, the bridge token, the agent key, the audit log (either form).
bool anything_at(const std::string& vault_path);

// "warning: no vault and no policy files at {path}": said by the console commands that would
// otherwise show an empty queue or the defaults for a mistyped path.
std::string nothing_at_text(const std::string& vault_path);

}  // namespace kestrune::policy
