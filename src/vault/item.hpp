// Item: one decrypted secret, and its JSON form (the plaintext of an EncryptedItem).
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace kestrune::vault {

// What the owner decided about how agents may have an item, kept in its payload under
// "agent_policy" (an object, so that further rules fit beside these). Only the master password
// changes it.
struct AgentPolicy {
  // The value goes only to a program started by "run": get_secret and "get" never return it.
  bool run_only = false;
  // The agent names the item is shared with, byte for byte; none: every agent. An empty list
  // shares it with no agent (a writer that means every agent leaves the member out).
  std::optional<std::vector<std::string>> agents;

  // Returns true iff the item may go to the agent named `agent` (its sharing flag aside).
  bool for_agent(std::string_view agent) const;

  bool operator==(const AgentPolicy&) const = default;
  bool is_default() const { return *this == AgentPolicy{}; }
};

// Its texts are wiped when it dies: the password above all, but also notes and user names.
struct Item {
  Item() = default;
  Item(const Item&) = default;
  Item(Item&&) = default;
  Item& operator=(const Item&) = default;
  Item& operator=(Item&&) = default;
  ~Item();

  std::string id;
  std::string title;
  std::string username;
  std::string password;
  std::string url;
  std::string notes;
  std::string updated_at;
  bool favorite = false;
  bool agent_allow = false;  // shared with agents only when true
  AgentPolicy agent_policy;

  bool operator==(const Item&) const = default;
};

// An item with only `id` and `title` set; the other texts empty and both flags false.
Item new_item(std::string_view id, std::string_view title);

// Compact JSON of the nine keys in declared order; empty texts are written, never omitted. Then
// "agent_policy" when it is not the default (an item without one reads as it always did).
std::string item_to_json(const Item& item);

// Reads a decrypted payload by the record rules. `favorite` and `agent_allow` default to false
// when absent; null is a type error for them. "agent_policy", read from the object form only (the
// array form has nine places), is an object whose known members are read and the others skipped.
std::expected<Item, std::string> item_from_json(std::string_view text);

// The members of a payload whose strings are all plain (json::PlainReader), as views into it:
// what item_from_json reads from such a payload, without a JSON document of it or a copy of its
// password. Nothing for any other payload (an escape, an unknown key), which item_from_json reads.
struct ItemFields {
  std::string_view id, title, username, password, url, notes, updated_at;
  bool favorite = false;
  bool agent_allow = false;
  AgentPolicy agent_policy;
};
std::optional<ItemFields> plain_item_fields(std::string_view payload);

// The record reader, for documents that embed an item.
json::Read<Item> read_item(const json::Value& v, const json::Path& path);

// The "agent_policy" object, by the record rules (every member optional, unknown ones skipped), and
// its compact form (members in declared order; only those that are not their default).
json::Read<AgentPolicy> read_agent_policy(const json::Value& v, const json::Path& path);
json::OrderedValue agent_policy_to_json(const AgentPolicy& policy);
// The "agent_policy" member of `record` (an item or a catalogue entry at `path`): the default when
// absent or when the record is in the array form, which has no place for it.
json::Read<AgentPolicy> read_agent_policy_of(const json::Value& record, const json::Path& path);

}  // namespace kestrune::vault
