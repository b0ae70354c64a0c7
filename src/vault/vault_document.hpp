// A vault file as a document to change: the typed records to read it by, and the file's own JSON
// beside them, so that a change touches only what it means to. Keys this program does not know, at
// any level, and the order of everything are written back exactly as they were read, because the
// desktop application may keep more in the file than this program reads.
#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json/value.hpp"
#include "vault/records.hpp"

namespace kestrune::vault {

class VaultDocument {
 public:
  // Reads the text by the Vault record rules. "parse vault: {JSON reader text}" as read_vault_file.
  static std::expected<VaultDocument, std::string> parse(std::string_view text);
  // A document that holds `vault` and nothing else (a new file).
  static VaultDocument from_vault(const Vault& vault);

  const Vault& vault() const { return vault_; }

  // Replaces the first entry with the same id (keeping its other keys) or appends a new one.
  void put_item(const EncryptedItem& item);
  // Replaces the entry at `index` of `items` (keeping its other keys); its id stays the same.
  void replace_item_at(std::size_t index, const EncryptedItem& item);
  // Removes the entry at `index` of `items`.
  void remove_item(std::size_t index);
  // Replaces the password's salt and wrapped data key (keeping other keys of `wrapped_dek`).
  void set_password_wrap(std::string_view salt_b64, const WrappedDek& wrapped);

  // The pretty form write_vault_file writes.
  std::string text() const;

 private:
  VaultDocument(Vault vault, json::OrderedValue document);
  void index_ids();

  Vault vault_;
  json::OrderedValue document_;
  // The position of the first entry with each id, so that putting many items stays linear.
  std::unordered_map<std::string, std::size_t> first_with_id_;
};

}  // namespace kestrune::vault
