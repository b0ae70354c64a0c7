// Unlocking a vault: the master password from KESTRUNE_PASSWORD first, then silently the agent
// key (from KESTRUNE_AGENT_KEY when set, else from the system's credential store, entry of the
// vault's absolute path) with the agent key file beside the vault. An agent key file of the
// first form holds its own wrapped copy of the data key (full access); a sealed one holds only the
// agent's public key, and the agent key yields the agent's key pair instead of the data key.
#pragma once
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "vault/error.hpp"
#include "vault/records.hpp"
#include "vault/sealed_box.hpp"
#include "vault/secret_bytes.hpp"
#include "vault/unlocked_vault.hpp"

namespace kestrune::vault {

inline constexpr std::string_view kPasswordVariable = "KESTRUNE_PASSWORD";
inline constexpr std::string_view kAgentKeyVariable = "KESTRUNE_AGENT_KEY";
// Companion file name of the agent key file.
inline constexpr std::string_view kAgentKeyFileName = "agent-key.json";

// Both are followed by "; " and what the credential store answered when asked for the vault's key
// (platform/credential_store.hpp): which store, and that it holds none, is locked, could not be
// asked or refused.
inline constexpr std::string_view kNoSecretText = "KESTRUNE_PASSWORD / KESTRUNE_AGENT_KEY are not set";
// A set password that fails must not be reported as "not set": the user would look in the wrong place.
inline constexpr std::string_view kPasswordFailsText =
    "KESTRUNE_PASSWORD does not open this vault and KESTRUNE_AGENT_KEY is not set";
inline constexpr std::string_view kAgentKeyMissingText = "agent key is not created (create it in KestRune)";
inline constexpr std::string_view kParseAgentKeyPrefix = "parse agent key: ";
// Followed by what to give instead when the key given begins with "KESTRUNE_AGENT_KEY=" (the whole
// line agent-key --print shows, pasted as the value).
inline constexpr std::string_view kAgentKeyRejectedText = "agent key rejected";
// What the functions that need the data key say when the agent key turned out to be sealed.
inline constexpr std::string_view kAgentKeySealedText =
    "the agent key is sealed: it opens only what was sealed for the agent, not the vault";

// What an unlock yields: the vault's data key (the password, or an agent key of the first form:
// full access), or the agent's key pair (a sealed agent key).
using UnlockedKey = std::variant<SecretKey, AgentKeyPair>;

// A vault opened with a sealed agent key: the file as read, and the key pair, which opens the
// sealed values (sealed_values.hpp) and nothing in the vault.
struct SealedVault {
  Vault vault;
  AgentKeyPair key_pair;
};

// What open_vault_access yields: full access, or sealed.
using VaultAccess = std::variant<UnlockedVault, SealedVault>;

// Reads, parses and unlocks the vault with whichever secret opens it. The errors of
// read_vault_file and unlock_key, unchanged. `vault_read`, when given, is called with the vault as
// read before its key is waited for: work on the items that needs no key runs beside the
// derivation.
std::expected<VaultAccess, std::string> open_vault_access(const std::string& vault_path,
                                                          const std::function<void(const Vault&)>& vault_read = {});

// The password path (when KESTRUNE_PASSWORD is set) and, if it does not yield the key, the agent
// key path. A failing password is reported only when there is no agent key to fall back to
// (kPasswordFailsText); otherwise the agent key path's outcome is.
std::expected<UnlockedKey, std::string> unlock_key(const Vault& vault, const std::string& vault_path);

// The agent key path alone, with its fixed error texts: the file's data key unwrapped, or the key
// pair derived and checked against the file's public key ("agent key rejected" when it differs).
std::expected<UnlockedKey, std::string> unlock_key_with_agent_key(const std::string& vault_path);

// The agent key path with `agent_key` given: the checks and texts of unlock_key_with_agent_key.
std::expected<UnlockedKey, std::string> unlock_key_with(const std::string& vault_path, std::string_view agent_key);

// The same three for callers that need the data key: a sealed agent key is kAgentKeySealedText.
std::expected<UnlockedVault, std::string> open_vault(const std::string& vault_path);
std::expected<SecretKey, std::string> unlock_data_key(const Vault& vault, const std::string& vault_path);
std::expected<SecretKey, std::string> unlock_with_agent_key(const std::string& vault_path);

// The password path alone: the vault's salt (16 bytes), derive_key, unwrap.
std::expected<SecretKey, VaultError> unlock_with_password(const Vault& vault, std::string_view password);

}  // namespace kestrune::vault
