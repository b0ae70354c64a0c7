#include "pipeline/item_rules.hpp"

#include "policy/category.hpp"
#include "policy/shared_titles.hpp"

namespace kestrune::pipeline {

std::vector<std::string> shared_names_in(const vault::ItemIndex& index, const policy::PolicySnapshot& policy) {
  return policy::list_shared_titles(index, policy.config, policy.agent);
}

Standing standing_in(const vault::ItemIndex& index, const policy::PolicySnapshot& policy, const std::string& name) {
  const vault::ItemSummary* item = index.first_titled(name);
  if (item == nullptr) return {};
  switch (policy::item_standing(policy.config, policy.agent, *item)) {
    case policy::ItemStanding::kNotShared: return {Standing::Kind::kNotShared, item->agent_policy};
    case policy::ItemStanding::kNotForAgent: return {Standing::Kind::kNotForAgent, item->agent_policy};
    case policy::ItemStanding::kClosedCategory: return {Standing::Kind::kClosedCategory, item->agent_policy};
    case policy::ItemStanding::kOpen: break;
  }
  return {Standing::Kind::kOpen, item->agent_policy};
}

}  // namespace kestrune::pipeline
