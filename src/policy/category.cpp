#include "policy/category.hpp"

#include "platform/text.hpp"

namespace kestrune::policy {

bool category_allowed(const AgentConfig& config, std::string_view url, std::string_view notes) {
  const bool is_api_key = platform::trim_white_space(url).empty();
  if (!(is_api_key ? config.allow_api_keys : config.allow_site_passwords)) return false;
  return platform::trim_white_space(notes).empty() || config.allow_notes;
}

bool category_allowed(const AgentConfig& config, const vault::Item& item) {
  return category_allowed(config, item.url, item.notes);
}

bool category_allowed(const std::string& vault_path, const vault::Item& item) {
  return category_allowed(load_config(vault_path), item);
}

}  // namespace kestrune::policy
