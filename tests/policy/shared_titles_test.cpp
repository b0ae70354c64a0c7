// list_shared_titles: which titles agents may see under each combination of category switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/shared_titles.hpp"
#include "vault/items.hpp"
#include "vault/keys.hpp"
#include "vault_fixtures.hpp"

namespace kestrune::policy {
namespace {

using testing::test_item;

// One vault, unlocked in memory, built once: deriving its key is the expensive part.
class SharedTitles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto created = vault::create_vault("pw");
    ASSERT_TRUE(created) << created.error().text();
    unlocked_ = new vault::UnlockedVault(std::move(*created));
    vault::Item for_bo = test_item("for-bo", "8", true);
    for_bo.agent_policy.agents = std::vector<std::string>{"bo", "cy"};
    std::vector<vault::Item> items = {
        test_item("key", "1", true),
        test_item("noted", "2", true, "", "a note"),
        test_item("blank", "3", true, "  ", "\t\n "),  // white space only: an API key without notes
        test_item("site", "4", true, "https://example.com"),
        test_item("site-noted", "5", true, "https://example.com", "n"),
        test_item("hidden", "6", false),
        test_item("broken", "7", true),
    };
    items.insert(items.end() - 1, for_bo);
    for (const vault::Item& item : items) {
      ASSERT_TRUE(vault::store_item(unlocked_->vault, unlocked_->data_key, item));
    }
    // A damaged item is passed over, not an error.
    std::string& ciphertext = unlocked_->vault.items.back().ciphertext_b64;
    ciphertext[0] = ciphertext[0] == 'A' ? 'B' : 'A';
  }
  static void TearDownTestSuite() {
    delete unlocked_;
    unlocked_ = nullptr;
  }

  static vault::UnlockedVault* unlocked_;
};

vault::UnlockedVault* SharedTitles::unlocked_ = nullptr;

TEST_F(SharedTitles, FollowTheShareFlagAndEachCategorySwitch) {
  struct Case {
    bool api_keys, site_passwords, notes;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {true, false, true, {"blank", "key", "noted"}},  // the defaults
      {true, false, false, {"blank", "key"}},
      {true, true, true, {"blank", "key", "noted", "site", "site-noted"}},
      {true, true, false, {"blank", "key", "site"}},
      {false, true, true, {"site", "site-noted"}},
      {false, false, true, {}},
  };
  for (const Case& c : cases) {
    AgentConfig config;
    config.allow_api_keys = c.api_keys;
    config.allow_site_passwords = c.site_passwords;
    config.allow_notes = c.notes;
    EXPECT_EQ(list_shared_titles(*unlocked_, config, "ed"), c.titles)
        << "api " << c.api_keys << ", site " << c.site_passwords << ", notes " << c.notes;
  }
}

// An item shared with named agents is listed for them alone; the others see the rest as before.
TEST_F(SharedTitles, AnItemForNamedAgentsIsListedOnlyForThem) {
  const AgentConfig defaults;
  const std::vector<std::string> everyones = {"blank", "key", "noted"};
  const std::vector<std::string> with_bos = {"blank", "for-bo", "key", "noted"};
  EXPECT_EQ(list_shared_titles(*unlocked_, defaults, "bo"), with_bos);
  EXPECT_EQ(list_shared_titles(*unlocked_, defaults, "cy"), with_bos);
  EXPECT_EQ(list_shared_titles(*unlocked_, defaults, "ed"), everyones);
  EXPECT_EQ(list_shared_titles(*unlocked_, defaults, "Bo"), everyones) << "names compare byte for byte";
}

}  // namespace
}  // namespace kestrune::policy
