// The records of the vault file and of the agent key file, and their JSON forms. Only `id` and
// `version` of an item are in clear; everything else that names it is inside the ciphertext.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/plain_reader.hpp"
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

// The sealed form of the agent key file, told apart by its `kind`: the agent key yields a key pair
// (sealed_box.hpp) instead of the data key, and the file holds only the public half, so the agent
// key opens what the human sealed to it and never the vault.
inline constexpr std::string_view kSealedAgentKeyKind = "sealed-v1";

struct SealedAgentKeyFile {
  std::string salt_b64;        // 16-byte salt of the key pair's derivation
  std::string public_key_b64;  // 32-byte public key

  bool operator==(const SealedAgentKeyFile&) const = default;
};

// Either form of the agent key file: without `kind` the data key wrapped for the agent key, with
// `kind` "sealed-v1" the agent's public key.
using AgentKeyDocument = std::variant<AgentKeyFile, SealedAgentKeyFile>;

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
json::OrderedValue to_json(const SealedAgentKeyFile& file);  // `kind` first, then salt_b64, public_key_b64

// Whole documents. Errors are the JSON reader's texts with line and column.
std::expected<Vault, std::string> parse_vault(std::string_view text);

// The vault as parse_vault reads it, from a document whose strings are all plain (every vault this
// program or the desktop application writes), read from `in` (a whole text, or one read a piece at
// a time); `salt_read` is told the password's salt as soon as it is read. Nothing for a document in
// any other form, which only the JSON reader reads (and says what is wrong with).
std::optional<Vault> read_plain_vault(json::PlainReader& in,
                                      const std::function<void(std::string_view salt_b64)>& salt_read = {});
// An object with a `kind` member is read by that kind's record ("unknown kind {kind}" for a kind this
// program does not know, a type error for a `kind` that is not a string); anything else, the array
// form included, is read as an AgentKeyFile exactly as before the sealed form existed.
std::expected<AgentKeyDocument, std::string> parse_agent_key_file(std::string_view text);
// Pretty JSON, two spaces, no line break after the closing brace.
std::string vault_to_text(const Vault& vault);
std::string agent_key_file_to_text(const AgentKeyFile& file);
std::string agent_key_file_to_text(const SealedAgentKeyFile& file);

}  // namespace kestrune::vault
