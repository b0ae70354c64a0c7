#include "pipeline/item_rules.hpp"

#include "policy/category.hpp"
#include "policy/shared_titles.hpp"

namespace kestrune::pipeline {

std::vector<std::string> shared_names_in(const vault::ItemIndex& index, const policy::PolicySnapshot& policy) {
  return policy::list_shared_titles(index, policy.config, policy.agent);
}

std::vector<std::string> run_only_names_in(const vault::ItemIndex& index, const policy::PolicySnapshot& policy) {
  std::vector<std::string> names;
  const std::vector<vault::ItemSummary>& summaries = index.summaries();
  const vault::ItemSummary* first = nullptr;  // the first in file order of the titles equal to this one
  for (const std::uint32_t position : index.title_order()) {
    const vault::ItemSummary& item = summaries[position];
    if (first == nullptr || first->title != item.title) first = &item;
    if (first->agent_policy.run_only &&
        policy::item_standing(policy.config, policy.agent, item) == policy::ItemStanding::kOpen) {
      names.push_back(item.title);
    }
  }
  return names;
}

Standing standing_in(const vault::ItemIndex& index, const policy::PolicySnapshot& policy, const std::string& name) {
  const vault::ItemSummary* item = index.first_titled(name);
  if (item == nullptr) return {};
  const policy::ItemCategory category{item->has_url, item->has_notes};
  switch (policy::item_standing(policy.config, policy.agent, *item)) {
    case policy::ItemStanding::kNotShared: return {Standing::Kind::kNotShared, item->agent_policy, category};
    case policy::ItemStanding::kNotForAgent: return {Standing::Kind::kNotForAgent, item->agent_policy, category};
    case policy::ItemStanding::kClosedCategory: return {Standing::Kind::kClosedCategory, item->agent_policy, category};
    case policy::ItemStanding::kOpen: break;
  }
  return {Standing::Kind::kOpen, item->agent_policy, category};
}

}  // namespace kestrune::pipeline
