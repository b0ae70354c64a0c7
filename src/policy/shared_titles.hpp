// Which item titles agents may see: the names list_secrets answers and "list" prints.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "policy/config.hpp"
#include "vault/item_index.hpp"
#include "vault/unlocked_vault.hpp"

namespace kestrune::policy {

// Titles of the items that are shared with the agent named `agent` (`agent_allow`, and the item's
// list of agents when it has one) and whose category `config` allows, sorted by bytes; equal titles are all kept. Items
// that do not decrypt are left out. Values never leave this function.
std::vector<std::string> list_shared_titles(const vault::ItemIndex& index, const AgentConfig& config,
                                            std::string_view agent);
std::vector<std::string> list_shared_titles(const vault::UnlockedVault& unlocked, const AgentConfig& config,
                                            std::string_view agent);

}  // namespace kestrune::policy
