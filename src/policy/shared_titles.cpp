#include "policy/shared_titles.hpp"

#include "policy/category.hpp"

namespace kestrune::policy {

std::vector<std::string> list_shared_titles(const vault::ItemIndex& index, const AgentConfig& config,
                                            std::string_view agent) {
  // In the index's order of titles: ascending bytes, as std::string compares them, so upper-case
  // ASCII comes before lower-case.
  std::vector<std::string> titles;
  for (const std::uint32_t position : index.title_order()) {
    const vault::ItemSummary& item = index.summaries()[position];
    if (item_standing(config, agent, item) == ItemStanding::kOpen) titles.push_back(item.title);
  }
  return titles;
}

std::vector<std::string> list_shared_titles(const vault::UnlockedVault& unlocked, const AgentConfig& config,
                                            std::string_view agent) {
  return list_shared_titles(vault::ItemIndex::build(unlocked), config, agent);
}

}  // namespace kestrune::policy
