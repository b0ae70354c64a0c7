#include "policy/shared_titles.hpp"

#include <algorithm>

#include "policy/category.hpp"

namespace kestrune::policy {

std::vector<std::string> list_shared_titles(const vault::ItemIndex& index, const AgentConfig& config,
                                            std::string_view agent) {
  std::vector<std::string> titles;
  for (const vault::ItemSummary& item : index.summaries()) {
    if (item_standing(config, agent, item) == ItemStanding::kOpen) titles.push_back(item.title);
  }
  // std::string compares as unsigned bytes, so upper-case ASCII sorts before lower-case.
  std::sort(titles.begin(), titles.end());
  return titles;
}

std::vector<std::string> list_shared_titles(const vault::UnlockedVault& unlocked, const AgentConfig& config,
                                            std::string_view agent) {
  return list_shared_titles(vault::ItemIndex::build(unlocked), config, agent);
}

}  // namespace kestrune::policy
