// The names a source that knows the vault by its summaries lists: the run-only ones found in one
// pass must be those a look-up of each listed name finds, repeated titles included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/item_rules.hpp"

namespace kestrune::pipeline {
namespace {

vault::ItemSummary summary(std::string title, bool shared, bool run_only, bool has_url = false) {
  vault::ItemSummary item{std::move(title), shared, has_url, false, "id", {}};
  item.agent_policy.run_only = run_only;
  return item;
}

TEST(ItemRules, TheRunOnlyNamesAreTheListedNamesWhoseFirstItemIsForRunOnly) {
  // In file order. A repeated title answers for its first item, whatever the later ones are.
  const vault::ItemIndex index = vault::ItemIndex::from_summaries({
      summary("b", true, false),
      summary("a", true, true),
      summary("closed", false, true),
      summary("site", true, true, true),  // a site password: closed while they are not allowed
      summary("twice", false, true),      // not shared, but its rule is the title's
      summary("twice", true, false),
      summary("again", true, false),
      summary("again", true, true),
  });
  for (const bool site_passwords : {false, true}) {
    policy::AgentConfig config;
    config.allow_site_passwords = site_passwords;
    const std::vector<std::string> names = shared_names_in(index, config);
    std::vector<std::string> looked_up;
    for (const std::string& name : names) {
      if (standing_in(index, config, name).agent_policy.run_only) looked_up.push_back(name);
    }
    EXPECT_EQ(run_only_names_in(index, config), looked_up) << site_passwords;
  }
  EXPECT_EQ(run_only_names_in(index, policy::AgentConfig{}), (std::vector<std::string>{"a", "twice"}));
}

}  // namespace
}  // namespace kestrune::pipeline
