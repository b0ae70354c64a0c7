#include "vault/records.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include "json/plain_reader.hpp"
#include "json/writer.hpp"

namespace kestrune::vault {
namespace {

constexpr std::array<json::FieldSpec, 2> kWrappedDekFields{{{"nonce_b64"}, {"ciphertext_b64"}}};
constexpr std::array<json::FieldSpec, 4> kEncryptedItemFields{{{"id"}, {"version"}, {"nonce_b64"}, {"ciphertext_b64"}}};
constexpr std::array<json::FieldSpec, 3> kVaultFields{{{"salt_b64"}, {"wrapped_dek"}, {"items"}}};
constexpr std::array<json::FieldSpec, 2> kAgentKeyFileFields{{{"salt_b64"}, {"wrapped_dek"}}};
constexpr std::array<json::FieldSpec, 3> kSealedAgentKeyFileFields{{{"kind"}, {"salt_b64"}, {"public_key_b64"}}};
constexpr std::string_view kKindKey = "kind";
constexpr std::string_view kUnknownKindPrefix = "unknown kind ";

// What the reader found in an agent key file: one of the two forms, or a kind it does not know.
// The last is no JSON error (it has no place worth naming), so it is told apart here and turned
// into its own text after reading.
struct UnknownKind {
  std::string kind;
};
using AgentKeyReading = std::variant<AgentKeyFile, SealedAgentKeyFile, UnknownKind>;

json::Read<std::vector<EncryptedItem>> read_items(const json::Value& v, const json::Path& path) {
  return json::read_list<EncryptedItem>(v, path, read_encrypted_item);
}

// Reads the members of an object that are all required and each met once, by name; gives up at
// any other.
template <std::size_t N>
void read_required_members(json::PlainReader& in, const std::array<json::FieldSpec, N>& fields,
                           const std::function<void(std::size_t field)>& read) {
  std::array<bool, N> seen{};
  in.object([&](std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key != fields[i].key) continue;
      if (seen[i]) return false;
      seen[i] = true;
      read(i);
      return true;
    }
    return false;
  });
  // A member missing: the full reader names it.
  if (std::find(seen.begin(), seen.end(), false) != seen.end()) in.give_up();
}

}  // namespace

std::optional<Vault> read_plain_vault(json::PlainReader& in,
                                      const std::function<void(std::string_view salt_b64)>& salt_read) {
  Vault vault;
  read_required_members(in, kVaultFields, [&](std::size_t field) {
    switch (field) {
      case 0:
        vault.salt_b64 = in.string();
        if (in.ok() && salt_read) salt_read(vault.salt_b64);
        break;
      case 1:
        read_required_members(in, kWrappedDekFields, [&](std::size_t inner) {
          (inner == 0 ? vault.wrapped_dek.nonce_b64 : vault.wrapped_dek.ciphertext_b64) = in.string();
        });
        break;
      default:
        in.array([&] {
          EncryptedItem item;
          read_required_members(in, kEncryptedItemFields, [&](std::size_t inner) {
            switch (inner) {
              case 0: item.id = in.string(); break;
              case 1: item.version = static_cast<std::uint32_t>(in.number(0xFFFFFFFFu)); break;
              case 2: item.nonce_b64 = in.string(); break;
              default: item.ciphertext_b64 = in.string(); break;
            }
          });
          vault.items.push_back(std::move(item));
        });
    }
  });
  in.expect_end();
  if (!in.ok()) return std::nullopt;
  return vault;
}

json::Read<WrappedDek> read_wrapped_dek(const json::Value& v, const json::Path& path) {
  auto fields = json::RecordFields::open(v, path, "WrappedDek", kWrappedDekFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  WrappedDek out;
  fields->read(0, out.nonce_b64);
  fields->read(1, out.ciphertext_b64);
  if (fields->error()) return std::unexpected(*fields->error());
  return out;
}

json::Read<EncryptedItem> read_encrypted_item(const json::Value& v, const json::Path& path) {
  auto fields = json::RecordFields::open(v, path, "EncryptedItem", kEncryptedItemFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  EncryptedItem out;
  fields->read(0, out.id);
  fields->read(1, out.version);
  fields->read(2, out.nonce_b64);
  fields->read(3, out.ciphertext_b64);
  if (fields->error()) return std::unexpected(*fields->error());
  return out;
}

json::Read<Vault> read_vault(const json::Value& v, const json::Path& path) {
  auto fields = json::RecordFields::open(v, path, "Vault", kVaultFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  Vault out;
  fields->read(0, out.salt_b64);
  fields->read<WrappedDek>(1, out.wrapped_dek, read_wrapped_dek);
  fields->read<std::vector<EncryptedItem>>(2, out.items, read_items);
  if (fields->error()) return std::unexpected(*fields->error());
  return out;
}

json::Read<AgentKeyFile> read_agent_key_file(const json::Value& v, const json::Path& path) {
  auto fields = json::RecordFields::open(v, path, "AgentKeyFile", kAgentKeyFileFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  AgentKeyFile out;
  fields->read(0, out.salt_b64);
  fields->read<WrappedDek>(1, out.wrapped_dek, read_wrapped_dek);
  if (fields->error()) return std::unexpected(*fields->error());
  return out;
}

namespace {

json::Read<SealedAgentKeyFile> read_sealed_agent_key_file(const json::Value& v, const json::Path& path) {
  auto fields = json::RecordFields::open(v, path, "SealedAgentKeyFile", kSealedAgentKeyFileFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  std::string kind;
  SealedAgentKeyFile out;
  fields->read(0, kind);
  fields->read(1, out.salt_b64);
  fields->read(2, out.public_key_b64);
  if (fields->error()) return std::unexpected(*fields->error());
  return out;
}

json::Read<AgentKeyReading> read_agent_key_reading(const json::Value& v, const json::Path& path) {
  const auto kind = v.is_object() ? v.find(std::string(kKindKey)) : v.end();
  if (kind == v.end()) {
    auto file = read_agent_key_file(v, path);
    if (!file) return std::unexpected(std::move(file.error()));
    return AgentKeyReading(std::move(*file));
  }
  if (kind->is_string() && kind->get<std::string>() != kSealedAgentKeyKind) {
    return AgentKeyReading(UnknownKind{kind->get<std::string>()});
  }
  auto file = read_sealed_agent_key_file(v, path);  // a `kind` of another type fails here, placed
  if (!file) return std::unexpected(std::move(file.error()));
  return AgentKeyReading(std::move(*file));
}

}  // namespace

json::OrderedValue to_json(const WrappedDek& wrapped) {
  json::OrderedValue v = json::OrderedValue::object();
  v["nonce_b64"] = wrapped.nonce_b64;
  v["ciphertext_b64"] = wrapped.ciphertext_b64;
  return v;
}

json::OrderedValue to_json(const EncryptedItem& item) {
  json::OrderedValue v = json::OrderedValue::object();
  v["id"] = item.id;
  v["version"] = item.version;
  v["nonce_b64"] = item.nonce_b64;
  v["ciphertext_b64"] = item.ciphertext_b64;
  return v;
}

json::OrderedValue to_json(const Vault& vault) {
  json::OrderedValue items = json::OrderedValue::array();
  for (const EncryptedItem& item : vault.items) items.push_back(to_json(item));
  json::OrderedValue v = json::OrderedValue::object();
  v["salt_b64"] = vault.salt_b64;
  v["wrapped_dek"] = to_json(vault.wrapped_dek);
  v["items"] = std::move(items);
  return v;
}

json::OrderedValue to_json(const AgentKeyFile& file) {
  json::OrderedValue v = json::OrderedValue::object();
  v["salt_b64"] = file.salt_b64;
  v["wrapped_dek"] = to_json(file.wrapped_dek);
  return v;
}

json::OrderedValue to_json(const SealedAgentKeyFile& file) {
  json::OrderedValue v = json::OrderedValue::object();
  v[std::string(kKindKey)] = kSealedAgentKeyKind;
  v["salt_b64"] = file.salt_b64;
  v["public_key_b64"] = file.public_key_b64;
  return v;
}

std::expected<Vault, std::string> parse_vault(std::string_view text) {
  json::PlainReader in(text);
  if (auto vault = read_plain_vault(in)) return std::move(*vault);
  return json::read_document<Vault>(text, read_vault);
}

std::expected<AgentKeyDocument, std::string> parse_agent_key_file(std::string_view text) {
  auto read = json::read_document<AgentKeyReading>(text, read_agent_key_reading);
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto* unknown = std::get_if<UnknownKind>(&*read))
    return std::unexpected(std::string(kUnknownKindPrefix) + unknown->kind);
  if (auto* sealed = std::get_if<SealedAgentKeyFile>(&*read)) return AgentKeyDocument(std::move(*sealed));
  return AgentKeyDocument(std::move(std::get<AgentKeyFile>(*read)));
}

std::string vault_to_text(const Vault& vault) { return json::write_pretty(to_json(vault)); }

std::string agent_key_file_to_text(const AgentKeyFile& file) { return json::write_pretty(to_json(file)); }

std::string agent_key_file_to_text(const SealedAgentKeyFile& file) { return json::write_pretty(to_json(file)); }

}  // namespace kestrune::vault
