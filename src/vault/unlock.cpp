#include "vault/unlock.hpp"

#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "vault/keys.hpp"
#include "vault/vault_file.hpp"

namespace kestrune::vault {

std::expected<UnlockedVault, std::string> open_vault(const std::string& vault_path) {
  auto vault = read_vault_file(vault_path);
  if (!vault) return std::unexpected(std::move(vault.error()));
  auto data_key = unlock_data_key(*vault, vault_path);
  if (!data_key) return std::unexpected(std::move(data_key.error()));
  return UnlockedVault{std::move(*vault), std::move(*data_key)};
}

std::expected<SecretKey, std::string> unlock_data_key(const Vault& vault, const std::string& vault_path) {
  if (const auto password = platform::env_var(std::string(kPasswordVariable).c_str())) {
    if (auto data_key = unlock_with_password(vault, *password)) return std::move(*data_key);
  }
  return unlock_with_agent_key(vault_path);
}

std::expected<SecretKey, std::string> unlock_with_agent_key(const std::string& vault_path) {
  const auto agent_key = platform::env_var(std::string(kAgentKeyVariable).c_str());
  if (!agent_key) return std::unexpected(std::string(kNoSecretText));
  const auto text = platform::read_text_file(platform::companion_path(vault_path, kAgentKeyFileName));
  if (!text) return std::unexpected(std::string(kAgentKeyMissingText));
  const auto file = parse_agent_key_file(*text);
  if (!file) return std::unexpected(std::string(kParseAgentKeyPrefix) + file.error());
  auto data_key = unwrap_with_secret(*agent_key, file->salt_b64, file->wrapped_dek);
  if (!data_key) return std::unexpected(std::string(kAgentKeyRejectedText));
  return std::move(*data_key);
}

std::expected<SecretKey, VaultError> unlock_with_password(const Vault& vault, std::string_view password) {
  return unwrap_with_secret(password, vault.salt_b64, vault.wrapped_dek);
}

}  // namespace kestrune::vault
