// The category rule: which items the configuration opens to agents, judged by URL and notes.
#pragma once
#include <string>
#include <string_view>

#include "policy/config.hpp"
#include "vault/item.hpp"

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

bool category_allowed(const AgentConfig& config, std::string_view url, std::string_view notes);
bool category_allowed(const AgentConfig& config, const vault::Item& item);

// The same rule under the configuration read now, for callers that hold no configuration.
bool category_allowed(const std::string& vault_path, const vault::Item& item);

}  // namespace kestrune::policy
