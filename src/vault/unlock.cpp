#include "vault/unlock.hpp"

#include <future>
#include <optional>

#include "json/reader.hpp"
#include "platform/credential_store.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/identity.hpp"
#include "text/paths.hpp"
#include "vault/base64.hpp"
#include "vault/kdf.hpp"
#include "vault/keys.hpp"
#include "vault/sealed_agent_key.hpp"
#include "vault/vault_file.hpp"

namespace kestrune::vault {

namespace {

// The password's key-encryption key, derived from the salt as written near the start of the file.
struct EarlyPasswordKey {
  std::string salt_b64;
  std::expected<SecretKey, VaultError> kek;
};

std::optional<EarlyPasswordKey> derive_early(std::string salt_b64, std::string_view password) {
  auto salt = base64_decode(salt_b64);
  if (!salt || salt->size() != kSaltSize) return std::nullopt;
  return EarlyPasswordKey{std::move(salt_b64),
                          derive_key(password, std::span<const std::uint8_t, kSaltSize>(salt->data(), kSaltSize))};
}

// KESTRUNE_AGENT_KEY when set, else the credential store's entry for the vault; when neither has
// one, what the store answered (a sentence naming it). An empty KESTRUNE_AGENT_KEY counts as
// unset: a bundle's host passes its optional agent key field as "" when left empty.
std::expected<SecretText, std::string> find_agent_key(const std::string& vault_path) {
  if (auto key = platform::env_var(std::string(kAgentKeyVariable).c_str()); key && !key->empty())
    return SecretText::take(*key);
  auto stored = platform::load_stored_key(platform::full_path(vault_path));
  if (!stored) return std::unexpected(std::move(stored.error().text));
  std::string key(*stored);
  return SecretText::take(key);
}

// "agent key rejected", and when the key given is the whole line agent-key --print shows, what to
// give instead: the key is used byte for byte, so the line's name would be taken as part of it.
std::string rejected_text(std::string_view agent_key) {
  std::string text(kAgentKeyRejectedText);
  if (agent_key.starts_with(std::string(kAgentKeyVariable) + "=")) {
    text += " (it begins with \"" + std::string(kAgentKeyVariable) +
            "=\": give only what follows the = of the line kestrune-vault agent-key printed)";
  }
  return text;
}

}  // namespace

std::expected<UnlockedKey, std::string> unlock_key_with(const std::string& vault_path, std::string_view agent_key) {
  const auto text =
      platform::read_file(text::companion_path(vault_path, kAgentKeyFileName), platform::kMaxCompanionFileBytes);
  if (!text) {
    // A key file another user could have planted is named, not mistaken for a missing one.
    if (text.error().kind == platform::ReadFailure::Kind::kNotOurs) return std::unexpected(text.error().text);
    if (text.error().kind == platform::ReadFailure::Kind::kTooLarge) {
      return std::unexpected(std::string(kParseAgentKeyPrefix) + text.error().text);
    }
    return std::unexpected(std::string(kAgentKeyMissingText));
  }
  const auto file = parse_agent_key_file(*text);
  if (!file) return std::unexpected(std::string(kParseAgentKeyPrefix) + file.error());
  if (const auto* sealed = std::get_if<SealedAgentKeyFile>(&*file)) {
    auto pair = open_sealed_agent_key(agent_key, *sealed);
    if (!pair) return std::unexpected(rejected_text(agent_key));
    return UnlockedKey(std::move(*pair));
  }
  const auto& wrapped = std::get<AgentKeyFile>(*file);
  auto data_key = unwrap_with_secret(agent_key, wrapped.salt_b64, wrapped.wrapped_dek);
  if (!data_key) return std::unexpected(rejected_text(agent_key));
  return UnlockedKey(std::move(*data_key));
}

namespace {

std::expected<UnlockedKey, std::string> unlock(const Vault& vault, const std::string& vault_path,
                                               std::optional<EarlyPasswordKey> early) {
  if (const auto password = platform::env_var(std::string(kPasswordVariable).c_str())) {
    // The early key counts only for the very salt the parsed vault holds; otherwise derive now.
    auto data_key = early && early->salt_b64 == vault.salt_b64 && early->kek
                        ? unwrap_data_key(*early->kek, vault.wrapped_dek)
                        : unlock_with_password(vault, *password);
    if (data_key) return UnlockedKey(std::move(*data_key));
    const auto agent_key = find_agent_key(vault_path);
    if (!agent_key) return std::unexpected(std::string(kPasswordFailsText) + "; " + agent_key.error());
    return unlock_key_with(vault_path, agent_key->view());
  }
  return unlock_key_with_agent_key(vault_path);
}

std::expected<SecretKey, std::string> data_key_only(std::expected<UnlockedKey, std::string> key) {
  if (!key) return std::unexpected(std::move(key.error()));
  if (auto* data_key = std::get_if<SecretKey>(&*key)) return std::move(*data_key);
  return std::unexpected(std::string(kAgentKeySealedText));
}

}  // namespace

std::expected<VaultAccess, std::string> open_vault_access(const std::string& vault_path,
                                                          const std::function<void(const Vault&)>& vault_read) {
  // A large vault takes a while to read; the password's derivation needs only the salt, at the
  // start of the file, so it runs from there on, while the rest is read. Which error wins is
  // unchanged: the file is judged first.
  std::future<std::optional<EarlyPasswordKey>> early;
  const auto password = platform::env_var(std::string(kPasswordVariable).c_str());
  auto vault = read_vault_file(vault_path, [&](std::string_view salt_b64) {
    if (!password) return;
    early = std::async(std::launch::async, [salt_b64 = std::string(salt_b64), password = *password] {
      return derive_early(salt_b64, password);
    });
  });
  if (!vault) return std::unexpected(std::move(vault.error()));
  if (vault_read) vault_read(*vault);
  auto key = unlock(*vault, vault_path, early.valid() ? early.get() : std::nullopt);
  if (!key) return std::unexpected(std::move(key.error()));
  if (auto* data_key = std::get_if<SecretKey>(&*key)) return UnlockedVault{std::move(*vault), std::move(*data_key)};
  return SealedVault{std::move(*vault), std::move(std::get<AgentKeyPair>(*key))};
}

std::expected<UnlockedKey, std::string> unlock_key(const Vault& vault, const std::string& vault_path) {
  return unlock(vault, vault_path, std::nullopt);
}

std::expected<UnlockedKey, std::string> unlock_key_with_agent_key(const std::string& vault_path) {
  const auto agent_key = find_agent_key(vault_path);
  if (!agent_key) return std::unexpected(std::string(kNoSecretText) + "; " + agent_key.error());
  return unlock_key_with(vault_path, agent_key->view());
}

std::expected<UnlockedVault, std::string> open_vault(const std::string& vault_path) {
  auto access = open_vault_access(vault_path);
  if (!access) return std::unexpected(std::move(access.error()));
  if (auto* unlocked = std::get_if<UnlockedVault>(&*access)) return std::move(*unlocked);
  return std::unexpected(std::string(kAgentKeySealedText));
}

std::expected<SecretKey, std::string> unlock_data_key(const Vault& vault, const std::string& vault_path) {
  return data_key_only(unlock_key(vault, vault_path));
}

std::expected<SecretKey, std::string> unlock_with_agent_key(const std::string& vault_path) {
  return data_key_only(unlock_key_with_agent_key(vault_path));
}

std::expected<SecretKey, VaultError> unlock_with_password(const Vault& vault, std::string_view password) {
  return unwrap_with_secret(password, vault.salt_b64, vault.wrapped_dek);
}

}  // namespace kestrune::vault
