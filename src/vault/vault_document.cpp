#include "vault/vault_document.hpp"

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace kestrune::vault {
namespace {

// Records may also be written as arrays of their values in declared order; such a file stays so.
json::OrderedValue& member(json::OrderedValue& record, std::size_t index, std::string_view key) {
  return json::record_member(record, index, key);
}

void write_wrapped_dek(json::OrderedValue& record, const WrappedDek& wrapped) {
  member(record, 0, "nonce_b64") = wrapped.nonce_b64;
  member(record, 1, "ciphertext_b64") = wrapped.ciphertext_b64;
}

void write_encrypted_item(json::OrderedValue& record, const EncryptedItem& item) {
  member(record, 0, "id") = item.id;
  member(record, 1, "version") = item.version;
  member(record, 2, "nonce_b64") = item.nonce_b64;
  member(record, 3, "ciphertext_b64") = item.ciphertext_b64;
}

}  // namespace

VaultDocument::VaultDocument(Vault vault, json::OrderedValue document)
    : vault_(std::move(vault)), document_(std::move(document)) {
  index_ids();
}

void VaultDocument::index_ids() {
  first_with_id_.clear();
  for (std::size_t i = 0; i < vault_.items.size(); ++i) first_with_id_.try_emplace(vault_.items[i].id, i);
}

std::expected<VaultDocument, std::string> VaultDocument::parse(std::string_view text) {
  auto vault = parse_vault(text);
  if (!vault) return std::unexpected("parse vault: " + vault.error());
  // The same text already passed the stricter reading, so this one cannot fail on its own.
  auto document = json::parse_ordered(text);
  if (!document) return std::unexpected("parse vault: " + document.error());
  return VaultDocument(std::move(*vault), std::move(*document));
}

VaultDocument VaultDocument::from_vault(const Vault& vault) { return VaultDocument(vault, to_json(vault)); }

void VaultDocument::put_item(const EncryptedItem& item) {
  json::OrderedValue& items = member(document_, 2, "items");
  if (const auto found = first_with_id_.find(item.id); found != first_with_id_.end()) {
    vault_.items[found->second] = item;
    write_encrypted_item(items.at(found->second), item);
    return;
  }
  first_with_id_.emplace(item.id, vault_.items.size());
  vault_.items.push_back(item);
  items.push_back(to_json(item));
}

void VaultDocument::replace_item_at(std::size_t index, const EncryptedItem& item) {
  vault_.items.at(index) = item;
  write_encrypted_item(member(document_, 2, "items").at(index), item);
}

void VaultDocument::remove_item(std::size_t index) {
  vault_.items.erase(vault_.items.begin() + static_cast<std::ptrdiff_t>(index));
  member(document_, 2, "items").erase(index);
  index_ids();
}

void VaultDocument::set_password_wrap(std::string_view salt_b64, const WrappedDek& wrapped) {
  vault_.salt_b64 = salt_b64;
  vault_.wrapped_dek = wrapped;
  member(document_, 0, "salt_b64") = std::string(salt_b64);
  write_wrapped_dek(member(document_, 1, "wrapped_dek"), wrapped);
}

std::string VaultDocument::text() const { return json::write_pretty(document_); }

}  // namespace kestrune::vault
