// The category rule: which items the configuration opens to agents, judged by URL and notes.
#pragma once
#include <string>
#include <string_view>

#include "policy/config.hpp"
#include "vault/item.hpp"
#include "vault/item_index.hpp"

namespace kestrune::policy {

// An item whose URL is empty after trimming white space is an API key (`allow_api_keys`),
// otherwise a site password (`allow_site_passwords`); an item whose notes are not blank
// additionally needs `allow_notes`.
bool category_allowed(const AgentConfig& config, bool has_url, bool has_notes);

// The facts the rule judges an item by: a non-blank URL makes it a site password rather than an
// API key, and non-blank notes need their own switch.
struct ItemCategory {
  bool site_password = false;
  bool with_notes = false;
};
ItemCategory item_category(std::string_view url, std::string_view notes);

// "API key" or "site password", ", with notes" when it has notes.
std::string category_name(const ItemCategory& category);

// The switches of `config` that close `category` ("allow_site_passwords", "allow_notes", joined
// by ", "); empty when it is open.
std::string closing_switches(const AgentConfig& config, const ItemCategory& category);

bool category_allowed(const AgentConfig& config, std::string_view url, std::string_view notes);
bool category_allowed(const AgentConfig& config, const vault::Item& item);

// Whether an item may go to the agent named `agent` at all, and if not, which part of the rule
// says no: first its own flag (`agent_allow`, the owner's "shared with agents"), then the agents it
// is shared with (its policy's list, when it has one), then its category under `config`. The one
// rule for what is listed, handed out and sealed for an agent.
enum class ItemStanding { kNotShared, kNotForAgent, kClosedCategory, kOpen };
ItemStanding item_standing(const AgentConfig& config, std::string_view agent, bool agent_allow,
                           const vault::AgentPolicy& policy, bool has_url, bool has_notes);
ItemStanding item_standing(const AgentConfig& config, std::string_view agent, const vault::ItemSummary& item);
ItemStanding item_standing(const AgentConfig& config, std::string_view agent, const vault::Item& item);

}  // namespace kestrune::policy
