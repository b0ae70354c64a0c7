#include "policy/shared_titles.hpp"

#include <algorithm>

#include "policy/category.hpp"
#include "vault/items.hpp"

namespace kestrune::policy {

std::vector<std::string> list_shared_titles(const vault::UnlockedVault& unlocked, const AgentConfig& config) {
  std::vector<std::string> titles;
  vault::for_each_readable_item(unlocked, [&](vault::Item&& item) {
    if (item.agent_allow && category_allowed(config, item)) titles.push_back(std::move(item.title));
    return true;
  });
  // std::string compares as unsigned bytes, so upper-case ASCII sorts before lower-case.
  std::sort(titles.begin(), titles.end());
  return titles;
}

}  // namespace kestrune::policy
