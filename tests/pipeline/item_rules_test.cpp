// The names a source that knows the vault by its summaries lists: the run-only ones found in one
// pass must be those a look-up of each listed name finds, repeated titles and items shared with
// named agents only included.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pipeline/item_rules.hpp"

namespace kestrune::pipeline {
namespace {

vault::ItemSummary summary(std::string title, bool shared, bool run_only, bool has_url = false,
                           std::optional<std::vector<std::string>> agents = std::nullopt) {
  vault::ItemSummary item{std::move(title), shared, has_url, false, "id", {}};
  item.agent_policy.run_only = run_only;
  item.agent_policy.agents = std::move(agents);
  return item;
}

TEST(ItemRules, TheRunOnlyNamesAreTheListedNamesWhoseFirstItemIsForRunOnly) {
  // In file order. A repeated title answers for its first item, whatever the later ones are.
  const vault::ItemIndex index = vault::ItemIndex::from_summaries({
      summary("b", true, false), summary("a", true, true), summary("closed", false, true),
      summary("site", true, true, true),  // a site password: closed while they are not allowed
      summary("twice", false, true),      // not shared, but its rule is the title's
      summary("twice", true, false), summary("again", true, false), summary("again", true, true),
      summary("eds", true, true, false, std::vector<std::string>{"ed"}),  // ed's only
  });
  for (const std::string agent : {"ed", "bo"}) {
    for (const bool site_passwords : {false, true}) {
      policy::PolicySnapshot policy{agent, {}, {}};
      policy.config.allow_site_passwords = site_passwords;
      const std::vector<std::string> names = shared_names_in(index, policy);
      std::vector<std::string> looked_up;
      for (const std::string& name : names) {
        if (standing_in(index, policy, name).agent_policy.run_only) looked_up.push_back(name);
      }
      EXPECT_EQ(run_only_names_in(index, policy), looked_up) << agent << " " << site_passwords;
    }
  }
  EXPECT_EQ(run_only_names_in(index, policy::PolicySnapshot{"ed", {}, {}}),
            (std::vector<std::string>{"a", "eds", "twice"}));
  EXPECT_EQ(run_only_names_in(index, policy::PolicySnapshot{"bo", {}, {}}), (std::vector<std::string>{"a", "twice"}));
}

}  // namespace
}  // namespace kestrune::pipeline
