#include "pipeline/item_rules.hpp"

#include "policy/category.hpp"
#include "policy/shared_titles.hpp"

namespace kestrune::pipeline {

std::vector<std::string> shared_names_in(const vault::ItemIndex& index, const policy::AgentConfig& config) {
  return policy::list_shared_titles(index, config);
}

Standing standing_in(const vault::ItemIndex& index, const policy::AgentConfig& config, const std::string& name) {
  const vault::ItemSummary* item = index.first_titled(name);
  if (item == nullptr) return {};
  const policy::ItemCategory category{item->has_url, item->has_notes};
  switch (policy::item_standing(config, *item)) {
    case policy::ItemStanding::kNotShared: return {Standing::Kind::kNotShared, item->agent_policy, category};
    case policy::ItemStanding::kClosedCategory: return {Standing::Kind::kClosedCategory, item->agent_policy, category};
    case policy::ItemStanding::kOpen: break;
  }
  return {Standing::Kind::kOpen, item->agent_policy, category};
}

}  // namespace kestrune::pipeline
