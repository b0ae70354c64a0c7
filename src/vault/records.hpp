// The records of the vault file and of the agent key file, and their JSON forms. Only `id` and
// `version` of an item are in clear; everything else that names it is inside the ciphertext.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace kestrune::vault {

// A data key encrypted under a key-encryption key (the password's, or the agent key's).
struct WrappedDek {
  std::string nonce_b64;       // 24 bytes
  std::string ciphertext_b64;  // 32-byte key + 16-byte tag

  bool operator==(const WrappedDek&) const = default;
};

struct EncryptedItem {
  std::string id;  // in clear, and bound into the associated data
  std::uint32_t version = 0;
  std::string nonce_b64;
  std::string ciphertext_b64;  // item_to_json(item) + tag

  bool operator==(const EncryptedItem&) const = default;
};

// The whole vault file.
struct Vault {
  std::string salt_b64;  // 16-byte salt of the password's derivation
  WrappedDek wrapped_dek;
  std::vector<EncryptedItem> items;  // file order

  bool operator==(const Vault&) const = default;
};

// The agent key file beside the vault: the same data key, wrapped under a key derived from the
// agent key instead of the master password.
struct AgentKeyFile {
  std::string salt_b64;
  WrappedDek wrapped_dek;

  bool operator==(const AgentKeyFile&) const = default;
};

// Record readers: object in any order or array in declared order, unknown keys skipped.
json::Read<WrappedDek> read_wrapped_dek(const json::Value& v, const json::Path& path);
json::Read<EncryptedItem> read_encrypted_item(const json::Value& v, const json::Path& path);
json::Read<Vault> read_vault(const json::Value& v, const json::Path& path);
json::Read<AgentKeyFile> read_agent_key_file(const json::Value& v, const json::Path& path);

// Record writers: keys in declared order.
json::OrderedValue to_json(const WrappedDek& wrapped);
json::OrderedValue to_json(const EncryptedItem& item);
json::OrderedValue to_json(const Vault& vault);
json::OrderedValue to_json(const AgentKeyFile& file);

// Whole documents. Errors are the JSON reader's texts with line and column.
std::expected<Vault, std::string> parse_vault(std::string_view text);
std::expected<AgentKeyFile, std::string> parse_agent_key_file(std::string_view text);
// Pretty JSON, two spaces, no line break after the closing brace.
std::string vault_to_text(const Vault& vault);
std::string agent_key_file_to_text(const AgentKeyFile& file);

}  // namespace kestrune::vault
