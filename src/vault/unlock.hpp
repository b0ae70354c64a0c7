// Unlocking a vault: the master password from KESTRUNE_PASSWORD first, then silently the agent
// key from KESTRUNE_AGENT_KEY with its own wrapped copy of the data key beside the vault.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "vault/error.hpp"
#include "vault/records.hpp"
#include "vault/secret_bytes.hpp"
#include "vault/unlocked_vault.hpp"

namespace kestrune::vault {

inline constexpr std::string_view kPasswordVariable = "KESTRUNE_PASSWORD";
inline constexpr std::string_view kAgentKeyVariable = "KESTRUNE_AGENT_KEY";
// Companion file name of the agent key file.
inline constexpr std::string_view kAgentKeyFileName = "agent-key.json";

inline constexpr std::string_view kNoSecretText = "KESTRUNE_PASSWORD / KESTRUNE_AGENT_KEY are not set";
// A set password that fails must not be reported as "not set": the user would look in the wrong place.
inline constexpr std::string_view kPasswordFailsText =
    "KESTRUNE_PASSWORD does not open this vault and KESTRUNE_AGENT_KEY is not set";
inline constexpr std::string_view kAgentKeyMissingText = "agent key is not created (create it in KestRune)";
inline constexpr std::string_view kParseAgentKeyPrefix = "parse agent key: ";
inline constexpr std::string_view kAgentKeyRejectedText = "agent key rejected";

// Reads, parses and unlocks the vault. The errors of read_vault_file and unlock_data_key, unchanged.
std::expected<UnlockedVault, std::string> open_vault(const std::string& vault_path);

// The password path (when KESTRUNE_PASSWORD is set) and, if it does not yield the key, the agent
// key path. A failing password is reported only when there is no agent key to fall back to
// (kPasswordFailsText); otherwise the agent key path's outcome is.
std::expected<SecretKey, std::string> unlock_data_key(const Vault& vault, const std::string& vault_path);

// The agent key path alone, with its fixed error texts.
std::expected<SecretKey, std::string> unlock_with_agent_key(const std::string& vault_path);

// The password path alone: the vault's salt (16 bytes), derive_key, unwrap.
std::expected<SecretKey, VaultError> unlock_with_password(const Vault& vault, std::string_view password);

}  // namespace kestrune::vault
