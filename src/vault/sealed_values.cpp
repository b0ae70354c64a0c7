#include "vault/sealed_values.hpp"

#include <algorithm>
#include <array>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "text/paths.hpp"
#include "vault/base64.hpp"
#include "vault/catalogue.hpp"

namespace kestrune::vault {
namespace {

constexpr std::array<json::FieldSpec, 2> kFileFields{{{"catalogue_b64"}, {"values"}}};
constexpr std::array<json::FieldSpec, 6> kEntryFields{
    {{"agent"}, {"secret"}, {"item_id"}, {"expires_at"}, {"sealed_b64"}, {"uses", false}}};
constexpr std::array<json::FieldSpec, 6> kPlaintextFields{
    {{"agent"}, {"secret"}, {"item_id"}, {"expires_at"}, {"value"}, {"uses", false}}};

json::Read<SealedValue> read_entry(const json::Value& v, const json::Path& path) {
  auto fields = json::RecordFields::open(v, path, "SealedValue", kEntryFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  SealedValue out;
  fields->read(0, out.agent);
  fields->read(1, out.secret);
  fields->read(2, out.item_id);
  fields->read(3, out.expires_at);
  fields->read(4, out.sealed_b64);
  fields->read(5, out.uses);
  if (fields->error()) return std::unexpected(*fields->error());
  return out;
}

json::Read<std::vector<SealedValue>> read_entries(const json::Value& v, const json::Path& path) {
  return json::read_list<SealedValue>(v, path, read_entry);
}

json::Read<SealedValues> read_file_record(const json::Value& v, const json::Path& path) {
  auto fields = json::RecordFields::open(v, path, "SealedValues", kFileFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  SealedValues out;
  fields->read(0, out.catalogue_b64);
  fields->read<std::vector<SealedValue>>(1, out.values, read_entries);
  if (fields->error()) return std::unexpected(*fields->error());
  return out;
}

json::OrderedValue entry_to_json(const SealedValue& entry) {
  json::OrderedValue v = json::OrderedValue::object();
  v["agent"] = entry.agent;
  v["secret"] = entry.secret;
  v["item_id"] = entry.item_id;
  v["expires_at"] = entry.expires_at;
  v["sealed_b64"] = entry.sealed_b64;
  if (entry.uses != 0) v["uses"] = entry.uses;
  return v;
}

// A value's plaintext: the value and the entry it was sealed for.
struct ValuePlaintext {
  ValuePlaintext() = default;
  ValuePlaintext(ValuePlaintext&&) = default;
  ValuePlaintext& operator=(ValuePlaintext&&) = default;
  ~ValuePlaintext() { wipe_string(value); }

  std::string agent;
  std::string secret;
  std::string item_id;
  std::uint64_t expires_at = 0;
  std::string value;
  std::uint64_t uses = 0;
};

json::Read<ValuePlaintext> read_plaintext(const json::Value& v, const json::Path& path) {
  auto fields = json::RecordFields::open(v, path, "SealedValuePlaintext", kPlaintextFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  ValuePlaintext out;
  fields->read(0, out.agent);
  fields->read(1, out.secret);
  fields->read(2, out.item_id);
  fields->read(3, out.expires_at);
  fields->read(4, out.value);
  fields->read(5, out.uses);
  if (fields->error()) return std::unexpected(*fields->error());
  return out;
}

// Seals the item's password bound to the entry's fields, and returns the entry.
std::expected<SealedValue, VaultError> seal_value(const PublicKey& recipient, const Item& item, std::string_view agent,
                                                  std::uint64_t expires_at, std::uint64_t uses = 0) {
  SealedValue entry{std::string(agent), item.title, item.id, expires_at, {}, uses};
  json::OrderedValue plaintext = json::OrderedValue::object();
  plaintext["agent"] = entry.agent;
  plaintext["secret"] = entry.secret;
  plaintext["item_id"] = entry.item_id;
  plaintext["expires_at"] = entry.expires_at;
  plaintext["value"] = item.password;
  if (uses != 0) plaintext["uses"] = uses;
  std::string text = json::write_compact(plaintext);
  json::wipe_strings(plaintext);
  const auto box = seal_to(recipient, byte_view(text));
  wipe_string(text);
  if (!box) return std::unexpected(VaultError::crypto(kEncryptFailed));
  entry.sealed_b64 = base64_encode(*box);
  return entry;
}

// Puts `entry` in place of the first entry `same` matches (dropping any later ones), or appends it.
template <class Same>
void put_entry(SealedValues& sealed, SealedValue entry, Same same) {
  auto& values = sealed.values;
  const auto first = std::ranges::find_if(values, same);
  if (first == values.end()) {
    values.push_back(std::move(entry));
    return;
  }
  const auto position = first - values.begin();
  std::erase_if(values, same);
  values.insert(values.begin() + position, std::move(entry));
}

template <class Drop>
std::size_t drop_entries(SealedValues& sealed, Drop drop) {
  return std::erase_if(sealed.values, drop);
}

}  // namespace

std::string sealed_values_path(const std::string& vault_path) {
  return text::companion_path(vault_path, kSealedValuesFileName);
}

std::expected<SealedValues, std::string> read_sealed_values(const std::string& vault_path) {
  const std::string path = sealed_values_path(vault_path);
  if (!platform::path_exists(path)) return SealedValues{};
  auto text = platform::read_file(path, platform::kMaxCompanionFileBytes);
  if (!text) {
    // Another user's file names itself; it is never read as ours.
    if (text.error().kind == platform::ReadFailure::Kind::kNotOurs)
      return std::unexpected(std::move(text.error().text));
    return std::unexpected(std::string(kReadSealedValuesPrefix) + path + ": " + text.error().text);
  }
  auto sealed = parse_sealed_values(*text);
  if (!sealed) return std::unexpected(std::string(kParseSealedValuesPrefix) + sealed.error());
  return std::move(*sealed);
}

std::expected<SealedValues, std::string> parse_sealed_values(std::string_view text) {
  return json::read_document<SealedValues>(text, read_file_record);
}

std::string sealed_values_to_text(const SealedValues& sealed) {
  json::OrderedValue values = json::OrderedValue::array();
  for (const SealedValue& entry : sealed.values) values.push_back(entry_to_json(entry));
  json::OrderedValue v = json::OrderedValue::object();
  v["catalogue_b64"] = sealed.catalogue_b64;
  v["values"] = std::move(values);
  return json::write_pretty(v);
}

std::expected<void, std::string> write_sealed_values(const std::string& vault_path, SealedValues sealed) {
  drop_expired(sealed, platform::unix_now());
  const std::string path = sealed_values_path(vault_path);
  auto written = platform::write_file_atomic(path, sealed_values_to_text(sealed));
  if (!written) return std::unexpected(std::string(kWriteSealedValuesPrefix) + path + ": " + written.error());
  return {};
}

std::expected<void, VaultError> replace_catalogue(SealedValues& sealed, const PublicKey& recipient,
                                                  const UnlockedVault& unlocked) {
  auto catalogue = seal_catalogue(recipient, unlocked);
  if (!catalogue) return std::unexpected(std::move(catalogue.error()));
  sealed.catalogue_b64 = std::move(*catalogue);
  return {};
}

std::expected<void, VaultError> add_grant_value(SealedValues& sealed, const PublicKey& recipient, const Item& item,
                                                std::string_view agent, std::uint64_t expires_at, std::uint64_t uses) {
  auto entry = seal_value(recipient, item, agent, expires_at, uses);
  if (!entry) return std::unexpected(std::move(entry.error()));
  put_entry(sealed, std::move(*entry), [&](const SealedValue& e) {
    return e.agent == agent && e.secret == item.title && e.expires_at == expires_at;
  });
  return {};
}

std::expected<void, VaultError> put_standing_value(SealedValues& sealed, const PublicKey& recipient, const Item& item) {
  auto entry = seal_value(recipient, item, kStandingAgent, 0);
  if (!entry) return std::unexpected(std::move(entry.error()));
  put_entry(sealed, std::move(*entry), [&](const SealedValue& e) { return e.is_standing() && e.secret == item.title; });
  return {};
}

std::size_t drop_item_values(SealedValues& sealed, std::string_view item_id) {
  return drop_entries(sealed, [&](const SealedValue& e) { return e.item_id == item_id; });
}

std::size_t drop_grant_values(SealedValues& sealed, std::string_view secret, std::optional<std::string_view> agent) {
  return drop_entries(sealed, [&](const SealedValue& e) {
    return !e.is_standing() && e.secret == secret && (!agent || e.agent == *agent);
  });
}

std::size_t drop_other_agents_values(SealedValues& sealed, std::string_view item_id,
                                     const std::vector<std::string>& agents) {
  return drop_entries(sealed, [&](const SealedValue& e) {
    return !e.is_standing() && e.item_id == item_id && std::find(agents.begin(), agents.end(), e.agent) == agents.end();
  });
}

std::size_t drop_counted_grant_value(SealedValues& sealed, std::string_view secret, std::string_view agent,
                                     std::uint64_t expires_at) {
  return drop_entries(sealed, [&](const SealedValue& e) {
    return !e.is_standing() && e.uses != 0 && e.secret == secret && e.agent == agent && e.expires_at == expires_at;
  });
}

std::size_t drop_standing_value(SealedValues& sealed, std::string_view secret) {
  return drop_entries(sealed, [&](const SealedValue& e) { return e.is_standing() && e.secret == secret; });
}

std::size_t drop_expired(SealedValues& sealed, std::uint64_t now) {
  return drop_entries(sealed, [&](const SealedValue& e) { return !e.is_live(now); });
}

std::size_t drop_values_not_sealed_to(SealedValues& sealed, const AgentKeyPair& key_pair, std::uint64_t now) {
  std::size_t live_grants = 0;
  drop_entries(sealed, [&](const SealedValue& e) {
    if (open_value(key_pair, e)) return false;  // the opened value is wiped at once
    if (!e.is_standing() && e.is_live(now)) ++live_grants;
    return true;
  });
  return live_grants;
}

std::expected<std::vector<ItemSummary>, VaultError> open_catalogue(const AgentKeyPair& key_pair,
                                                                   const SealedValues& sealed) {
  return open_catalogue(key_pair, std::string_view(sealed.catalogue_b64));
}

const SealedValue* find_grant_value(const SealedValues& sealed, std::string_view agent, std::string_view secret,
                                    std::string_view item_id, std::uint64_t expires_at) {
  const auto it = std::ranges::find_if(sealed.values, [&](const SealedValue& e) {
    return !e.is_standing() && e.agent == agent && e.secret == secret && e.item_id == item_id &&
           e.expires_at == expires_at;
  });
  return it == sealed.values.end() ? nullptr : &*it;
}

const SealedValue* find_standing_value(const SealedValues& sealed, std::string_view secret, std::string_view item_id) {
  const auto it = std::ranges::find_if(sealed.values, [&](const SealedValue& e) {
    return e.is_standing() && e.secret == secret && e.item_id == item_id;
  });
  return it == sealed.values.end() ? nullptr : &*it;
}

std::expected<SecretText, VaultError> open_value(const AgentKeyPair& key_pair, const SealedValue& entry) {
  auto box = base64_decode(entry.sealed_b64);
  if (!box) return std::unexpected(std::move(box.error()));
  const auto text = open_sealed_box(key_pair, *box);
  if (!text) return std::unexpected(VaultError::crypto(kSealedValueDoesNotOpen));
  auto plaintext = json::read_document<ValuePlaintext>(text->view(), read_plaintext, json::AfterReading::kWipe);
  if (!plaintext) return std::unexpected(VaultError::json(plaintext.error()));
  if (plaintext->agent != entry.agent || plaintext->secret != entry.secret || plaintext->item_id != entry.item_id ||
      plaintext->expires_at != entry.expires_at || plaintext->uses != entry.uses) {
    return std::unexpected(VaultError::crypto(kSealedValueNotItsEntry));
  }
  return SecretText::take(plaintext->value);
}

}  // namespace kestrune::vault
