#include "keeper/item_edit.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "audit/timestamp.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "platform/random.hpp"
#include "policy/identity.hpp"
#include "text/display.hpp"
#include "vault/items.hpp"

namespace kestrune::keeper {
namespace {

// Declared positions of the Item record, for payloads written in the array form.
enum ItemField : std::size_t { kId, kTitle, kUsername, kPassword, kUrl, kNotes, kUpdatedAt, kFavorite, kAgentAllow };

constexpr std::array<std::string_view, 9> kItemKeys{"id",    "title",      "username", "password",   "url",
                                                    "notes", "updated_at", "favorite", "agent_allow"};

class PayloadDocument {
 public:
  explicit PayloadDocument(json::OrderedValue document) : document_(std::move(document)) {}
  ~PayloadDocument() { json::wipe_strings(document_); }  // its strings include the value
  PayloadDocument(const PayloadDocument&) = delete;
  PayloadDocument& operator=(const PayloadDocument&) = delete;

  json::OrderedValue& field(ItemField position, std::string_view key) {
    return json::record_member(document_, position, key);
  }
  void set_text(ItemField position, std::string_view key, std::string_view text) {
    json::OrderedValue& slot = field(position, key);
    if (slot.is_string()) vault::wipe_string(slot.get_ref<std::string&>());
    slot = std::string(text);
  }
  const json::OrderedValue& document() const { return document_; }
  json::OrderedValue& document() { return document_; }

  // "agent_policy.run_only": set, or removed when false; the policy's other members stay as they
  // are, and an emptied policy goes. A payload in the array form (nine places) is written as an
  // object first, the way writers write it.
  void set_run_only(bool run_only) {
    document_ = payload_object(std::move(document_));
    json::OrderedValue& policy = document_["agent_policy"];
    if (!policy.is_object()) policy = json::OrderedValue::object();
    if (run_only) {
      policy["run_only"] = true;
    } else {
      policy.erase("run_only");
      if (policy.empty()) document_.erase("agent_policy");
    }
  }

  // "agent_policy.agents": set to `agents`, or removed (every agent) when nothing; the policy's other
  // members stay as they are, and an emptied policy goes.
  void set_agents(const std::optional<std::vector<std::string>>& agents) {
    document_ = payload_object(std::move(document_));
    json::OrderedValue& policy = document_["agent_policy"];
    if (!policy.is_object()) policy = json::OrderedValue::object();
    if (agents) {
      policy["agents"] = *agents;
    } else {
      policy.erase("agents");
      if (policy.empty()) document_.erase("agent_policy");
    }
  }

 private:
  json::OrderedValue document_;
};

void apply(PayloadDocument& payload, const ItemChanges& changes) {
  if (changes.value != nullptr) payload.set_text(kPassword, "password", changes.value->view());
  if (changes.username) payload.set_text(kUsername, "username", *changes.username);
  if (changes.url) payload.set_text(kUrl, "url", *changes.url);
  if (changes.notes) payload.set_text(kNotes, "notes", *changes.notes);
  if (changes.agent_allow) payload.field(kAgentAllow, "agent_allow") = *changes.agent_allow;
  if (changes.run_only) payload.set_run_only(*changes.run_only);
  if (changes.agents || changes.any_agent) payload.set_agents(changes.any_agent ? std::nullopt : changes.agents);
  payload.set_text(kUpdatedAt, "updated_at", audit::utc_timestamp());
}

std::expected<void, std::string> seal_into(OwnerVault& opened, std::string_view id, const PayloadDocument& payload) {
  std::string plaintext = json::write_compact(payload.document());
  auto sealed = vault::seal_item_payload(opened.data_key, id, plaintext);
  vault::wipe_string(plaintext);
  if (!sealed) return std::unexpected(sealed.error().text());
  opened.document.put_item(*sealed);
  return {};
}

// A version-4 UUID: ids only need to differ from every other id, and a random one does across
// vaults and devices too.
std::string random_id() {
  std::array<std::uint8_t, 16> bytes{};
  platform::random_bytes(bytes);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 15];
  }
  return id;
}

}  // namespace

std::optional<std::string> title_problem(std::string_view title) {
  if (title.empty()) return "a title must not be empty";
  // A title is what the human approves by: one that looks like another (a zero width space after
  // OPENAI_API_KEY) or hides part of itself must not be made.
  if (const auto hidden = text::first_hidden_character(title)) {
    return "a title must not contain control or invisible characters (" + text::displayed(title) + ")";
  }
  return std::nullopt;
}

json::OrderedValue payload_object(json::OrderedValue payload) {
  if (!payload.is_array()) return payload;
  json::OrderedValue object = json::OrderedValue::object();
  for (std::size_t i = 0; i < kItemKeys.size(); ++i) {
    object[std::string(kItemKeys[i])] = i < payload.size() ? std::move(payload[i]) : json::OrderedValue(false);
  }
  json::wipe_strings(payload);
  return object;
}

std::optional<std::string> agent_name_problem(std::string_view name) {
  if (name.empty()) return "an agent name must not be empty";
  if (name.size() > policy::kMaxAgentNameBytes) {
    return "an agent name is at most " + std::to_string(policy::kMaxAgentNameBytes) + " bytes (" +
           text::displayed(name) + ")";
  }
  if (text::first_hidden_character(name)) {
    return "an agent name must not contain control or invisible characters (" + text::displayed(name) + ")";
  }
  return std::nullopt;
}

std::string item_id_at(const OwnerVault& opened, std::size_t index) {
  return opened.document.vault().items.at(index).id;
}

std::optional<std::size_t> find_title(const OwnerVault& opened, std::string_view title) {
  std::optional<std::size_t> found;
  vault::for_each_readable_item(opened.document.vault(), opened.data_key, [&](std::size_t source, vault::Item&& item) {
    vault::wipe_string(item.password);
    if (item.title != title) return true;
    found = source;
    return false;
  });
  return found;
}

TitleIndex index_titles(const OwnerVault& opened) {
  TitleIndex titles;
  vault::for_each_readable_item(opened.document.vault(), opened.data_key, [&](std::size_t source, vault::Item&& item) {
    vault::wipe_string(item.password);
    titles.try_emplace(std::move(item.title), source);
    return true;
  });
  return titles;
}

std::expected<void, std::string> change_item(OwnerVault& opened, std::size_t index, const ItemChanges& changes) {
  const vault::EncryptedItem& entry = opened.document.vault().items.at(index);
  auto plaintext = vault::open_item_payload(opened.data_key, entry);
  if (!plaintext) return std::unexpected(plaintext.error().text());
  const vault::SecretText payload_text = vault::SecretText::take(*plaintext);
  auto parsed = json::parse_ordered(payload_text.view());
  // The reader's text may quote the bytes it stopped at, which here could be part of the value.
  if (!parsed) return std::unexpected("item " + entry.id + " holds no valid item record");
  PayloadDocument payload(std::move(*parsed));
  apply(payload, changes);
  return seal_into(opened, std::string(entry.id), payload);
}

std::expected<void, std::string> put_payload(OwnerVault& opened, std::optional<std::size_t> index,
                                             json::OrderedValue payload) {
  PayloadDocument document(payload_object(std::move(payload)));
  std::string id;
  if (index) {
    id = item_id_at(opened, *index);
  } else {
    const json::OrderedValue& given = document.document()["id"];
    if (given.is_string()) id = given.get<std::string>();
    const auto& items = opened.document.vault().items;
    if (id.empty() || std::ranges::any_of(items, [&](const vault::EncryptedItem& e) { return e.id == id; })) {
      id = random_id();
    }
  }
  document.document()["id"] = id;
  return seal_into(opened, id, document);
}

std::expected<void, std::string> add_item(OwnerVault& opened, std::string_view title, const ItemChanges& fields) {
  vault::Item item = vault::new_item(random_id(), title);
  PayloadDocument payload(json::parse_ordered(vault::item_to_json(item)).value());
  apply(payload, fields);
  return seal_into(opened, item.id, payload);
}

}  // namespace kestrune::keeper
