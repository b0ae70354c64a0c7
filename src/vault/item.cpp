#include "vault/item.hpp"

#include <array>

#include "json/plain_reader.hpp"
#include "json/writer.hpp"
#include "platform/memory.hpp"

namespace kestrune::vault {
namespace {

// Declared order: the order written and the order of values in the array form.
constexpr std::array<json::FieldSpec, 9> kItemFields{{
    {"id"},
    {"title"},
    {"username"},
    {"password"},
    {"url"},
    {"notes"},
    {"updated_at"},
    {"favorite", false},
    {"agent_allow", false},
}};

}  // namespace

Item::~Item() {
  for (std::string* text : {&id, &title, &username, &password, &url, &notes, &updated_at}) platform::wipe_string(*text);
}

Item new_item(std::string_view id, std::string_view title) {
  Item item;
  item.id = id;
  item.title = title;
  return item;
}

std::string item_to_json(const Item& item) {
  json::OrderedValue v = json::OrderedValue::object();
  v["id"] = item.id;
  v["title"] = item.title;
  v["username"] = item.username;
  v["password"] = item.password;
  v["url"] = item.url;
  v["notes"] = item.notes;
  v["updated_at"] = item.updated_at;
  v["favorite"] = item.favorite;
  v["agent_allow"] = item.agent_allow;
  std::string text = json::write_compact(v);
  json::wipe_strings(v);
  return text;
}

std::optional<ItemFields> plain_item_fields(std::string_view payload) {
  json::PlainReader in(payload);
  ItemFields fields;
  std::array<std::string_view*, 7> texts{&fields.id,  &fields.title, &fields.username,  &fields.password,
                                         &fields.url, &fields.notes, &fields.updated_at};
  std::array<bool, kItemFields.size()> seen{};
  in.object([&](std::string_view key) {
    std::size_t field = 0;
    while (field < kItemFields.size() && kItemFields[field].key != key) ++field;
    if (field == kItemFields.size() || seen[field]) return false;
    seen[field] = true;
    if (field < texts.size()) {
      *texts[field] = in.string();
    } else {
      (field == 7 ? fields.favorite : fields.agent_allow) = in.boolean();
    }
    return true;
  });
  in.expect_end();
  for (std::size_t field = 0; field < texts.size(); ++field) {
    if (!seen[field]) in.give_up();  // a text missing: the full reader names it
  }
  if (!in.ok()) return std::nullopt;
  return fields;
}

json::Read<Item> read_item(const json::Value& v, const json::Path& path) {
  auto fields = json::RecordFields::open(v, path, "Item", kItemFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  Item item;
  fields->read(0, item.id);
  fields->read(1, item.title);
  fields->read(2, item.username);
  fields->read(3, item.password);
  fields->read(4, item.url);
  fields->read(5, item.notes);
  fields->read(6, item.updated_at);
  fields->read(7, item.favorite);
  fields->read(8, item.agent_allow);
  if (fields->error()) return std::unexpected(*fields->error());
  return item;
}

std::expected<Item, std::string> item_from_json(std::string_view text) {
  return json::read_document<Item>(text, read_item, json::AfterReading::kWipe);
}

}  // namespace kestrune::vault
