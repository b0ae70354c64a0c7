#include "policy/category.hpp"

#include "text/utf8.hpp"

namespace kestrune::policy {

bool category_allowed(const AgentConfig& config, bool has_url, bool has_notes) {
  if (!(has_url ? config.allow_site_passwords : config.allow_api_keys)) return false;
  return !has_notes || config.allow_notes;
}

ItemCategory item_category(std::string_view url, std::string_view notes) {
  return {!text::trim_white_space(url).empty(), !text::trim_white_space(notes).empty()};
}

std::string category_name(const ItemCategory& category) {
  std::string name = category.site_password ? "site password" : "API key";
  if (category.with_notes) name += ", with notes";
  return name;
}

std::string closing_switches(const AgentConfig& config, const ItemCategory& category) {
  std::string switches;
  const auto add = [&](std::string_view name) { switches += (switches.empty() ? "" : ", ") + std::string(name); };
  if (category.site_password && !config.allow_site_passwords) add("allow_site_passwords");
  if (!category.site_password && !config.allow_api_keys) add("allow_api_keys");
  if (category.with_notes && !config.allow_notes) add("allow_notes");
  return switches;
}

bool category_allowed(const AgentConfig& config, std::string_view url, std::string_view notes) {
  const ItemCategory category = item_category(url, notes);
  return category_allowed(config, category.site_password, category.with_notes);
}

bool category_allowed(const AgentConfig& config, const vault::Item& item) {
  return category_allowed(config, item.url, item.notes);
}

ItemStanding item_standing(const AgentConfig& config, std::string_view agent, bool agent_allow,
                           const vault::AgentPolicy& policy, bool has_url, bool has_notes) {
  if (!agent_allow) return ItemStanding::kNotShared;
  if (!policy.for_agent(agent)) return ItemStanding::kNotForAgent;
  return category_allowed(config, has_url, has_notes) ? ItemStanding::kOpen : ItemStanding::kClosedCategory;
}

ItemStanding item_standing(const AgentConfig& config, std::string_view agent, const vault::ItemSummary& item) {
  return item_standing(config, agent, item.agent_allow, item.agent_policy, item.has_url, item.has_notes);
}

ItemStanding item_standing(const AgentConfig& config, std::string_view agent, const vault::Item& item) {
  const ItemCategory category = item_category(item.url, item.notes);
  return item_standing(config, agent, item.agent_allow, item.agent_policy, category.site_password, category.with_notes);
}

}  // namespace kestrune::policy
