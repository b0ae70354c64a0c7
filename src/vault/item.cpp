#include "vault/item.hpp"

#include <algorithm>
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

constexpr std::array<json::FieldSpec, 2> kAgentPolicyFields{{{"run_only", false}, {"agents", false}}};

}  // namespace

bool AgentPolicy::for_agent(std::string_view agent) const {
  return !agents || std::find(agents->begin(), agents->end(), agent) != agents->end();
}

json::Read<AgentPolicy> read_agent_policy(const json::Value& v, const json::Path& path) {
  if (!v.is_object()) return std::unexpected(json::type_error(v, path, "struct AgentPolicy"));
  auto fields = json::RecordFields::open(v, path, "AgentPolicy", kAgentPolicyFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  AgentPolicy policy;
  fields->read(0, policy.run_only);
  if (fields->has(1)) fields->read(1, policy.agents.emplace());
  if (fields->error()) return std::unexpected(*fields->error());
  return policy;
}

json::OrderedValue agent_policy_to_json(const AgentPolicy& policy) {
  json::OrderedValue v = json::OrderedValue::object();
  if (policy.run_only) v["run_only"] = true;
  if (policy.agents) v["agents"] = *policy.agents;
  return v;
}

json::Read<AgentPolicy> read_agent_policy_of(const json::Value& record, const json::Path& path) {
  if (!record.is_object()) return AgentPolicy{};
  const auto policy = record.find("agent_policy");
  if (policy == record.end()) return AgentPolicy{};
  json::Path at = path;
  at.emplace_back(std::string("agent_policy"));
  return read_agent_policy(*policy, at);
}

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
  if (!item.agent_policy.is_default()) v["agent_policy"] = agent_policy_to_json(item.agent_policy);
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
  bool seen_policy = false;
  in.object([&](std::string_view key) {
    if (key == "agent_policy") {
      // Its known members, plain; any other (a rule to come) is the full reader's to skip.
      if (seen_policy) return false;
      seen_policy = true;
      bool seen_run_only = false;
      in.object([&](std::string_view member) {
        if (member == kAgentPolicyFields[0].key && !seen_run_only) {
          seen_run_only = true;
          fields.agent_policy.run_only = in.boolean();
          return true;
        }
        if (member == kAgentPolicyFields[1].key && !fields.agent_policy.agents) {
          auto& agents = fields.agent_policy.agents.emplace();
          in.array([&] { agents.emplace_back(in.string()); });
          return true;
        }
        return false;
      });
      return true;
    }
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
  auto policy = read_agent_policy_of(v, path);
  if (!policy) return std::unexpected(std::move(policy.error()));
  item.agent_policy = *policy;
  return item;
}

std::expected<Item, std::string> item_from_json(std::string_view text) {
  return json::read_document<Item>(text, read_item, json::AfterReading::kWipe);
}

}  // namespace kestrune::vault
