#include "vault/items.hpp"

#include <string>
#include <unordered_map>

#include "vault/aead.hpp"
#include "vault/base64.hpp"
#include "vault/labels.hpp"

namespace kestrune::vault {

std::expected<EncryptedItem, VaultError> seal_item_payload(const SecretKey& data_key, std::string_view id,
                                                           std::string_view payload) {
  auto sealed = seal(data_key, byte_view(payload), item_associated_data(id));
  if (!sealed) return std::unexpected(VaultError::crypto(kEncryptFailed));
  return EncryptedItem{std::string(id), kItemVersion, base64_encode_public(sealed->nonce),
                       base64_encode_public(sealed->ciphertext)};
}

void put_encrypted_item(Vault& vault, EncryptedItem encrypted) {
  for (EncryptedItem& existing : vault.items) {
    if (existing.id == encrypted.id) {
      existing = std::move(encrypted);
      return;
    }
  }
  vault.items.push_back(std::move(encrypted));
}

std::expected<void, VaultError> store_item(Vault& vault, const SecretKey& data_key, const Item& item) {
  std::string plaintext = item_to_json(item);
  auto encrypted = seal_item_payload(data_key, item.id, plaintext);
  wipe_string(plaintext);
  if (!encrypted) return std::unexpected(std::move(encrypted.error()));
  put_encrypted_item(vault, std::move(*encrypted));
  return {};
}

std::expected<std::string, VaultError> open_item_payload(const SecretKey& data_key, const EncryptedItem& encrypted) {
  if (encrypted.version != kItemVersion) return std::unexpected(VaultError::crypto(kUnsupportedItemVersion));
  auto nonce_bytes = base64_decode_public(encrypted.nonce_b64);
  if (!nonce_bytes) return std::unexpected(std::move(nonce_bytes.error()));
  auto ciphertext = base64_decode_public(encrypted.ciphertext_b64);
  if (!ciphertext) return std::unexpected(std::move(ciphertext.error()));
  const auto nonce = to_nonce(*nonce_bytes);
  if (!nonce) return std::unexpected(VaultError::crypto(kBadNonce));

  auto plaintext = open_sealed(data_key, *nonce, *ciphertext, item_associated_data(encrypted.id));
  if (!plaintext) return std::unexpected(VaultError::crypto(kDecryptFailed));
  return std::move(*plaintext);
}

std::expected<Item, VaultError> decrypt_item(const SecretKey& data_key, const EncryptedItem& encrypted) {
  auto plaintext = open_item_payload(data_key, encrypted);
  if (!plaintext) return std::unexpected(std::move(plaintext.error()));
  auto item = item_from_json(*plaintext);
  wipe_string(*plaintext);
  if (!item) return std::unexpected(VaultError::json(item.error()));
  if (item->id != encrypted.id) return std::unexpected(VaultError::item_id_mismatch());
  return std::move(*item);
}

void for_each_readable_item(const UnlockedVault& unlocked, const std::function<bool(std::size_t, Item&&)>& visit) {
  for_each_readable_item(unlocked.vault, unlocked.data_key, visit);
}

void for_each_readable_item(const Vault& vault, const SecretKey& data_key,
                            const std::function<bool(std::size_t, Item&&)>& visit) {
  const auto& items = vault.items;
  // A duplicated id always resolves to its first entry, so the later duplicate is never read.
  std::unordered_map<std::string_view, std::size_t> first_with_id;
  for (std::size_t i = 0; i < items.size(); ++i) first_with_id.try_emplace(items[i].id, i);

  for (const EncryptedItem& entry : items) {
    const std::size_t source = first_with_id.at(entry.id);
    auto item = decrypt_item(data_key, items[source]);
    if (item && !visit(source, std::move(*item))) return;
  }
}

std::optional<Item> find_item_by_title(const UnlockedVault& unlocked, std::string_view title) {
  std::optional<Item> found;
  for_each_readable_item(unlocked, [&](std::size_t, Item&& item) {
    if (item.title != title) return true;
    found = std::move(item);
    return false;
  });
  return found;
}

}  // namespace kestrune::vault
