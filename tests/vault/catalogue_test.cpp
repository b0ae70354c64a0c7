// The catalogue's plaintext: written compactly in the index's order and read back to the same
// summaries, so an index built from it answers exactly as the vault's own.
#include <gtest/gtest.h>

#include "vault/catalogue.hpp"
#include "vault/item_index.hpp"
#include "vault/items.hpp"

namespace kestrune::vault {
namespace {

TEST(Catalogue, WritesCompactJsonAndReadsItBack) {
  const std::vector<ItemSummary> summaries{{"db", true, false, false, "id-db"},
                                           {"Ключ \"API\"", false, true, true, "id-2"}};
  const std::string text = catalogue_to_json(summaries);
  EXPECT_EQ(text, R"({"items":[{"id":"id-db","title":"db","agent_allow":true,"has_url":false,"has_notes":false},)"
                  R"({"id":"id-2","title":"Ключ \"API\"","agent_allow":false,"has_url":true,"has_notes":true}]})");
  EXPECT_EQ(catalogue_from_json(text), summaries);
  EXPECT_EQ(catalogue_to_json({}), R"({"items":[]})");

  const std::pair<std::string, std::string> rejected[] = {
      {R"({})", "missing field `items` at line 1 column 2"},
      {R"({"items":[{"id":"i","title":"t","agent_allow":true,"has_url":false}]})", "missing field `has_notes`"},
      {R"({"items":[{"id":"i","title":"t","agent_allow":1,"has_url":false,"has_notes":false}]})",
       "invalid type: integer, expected a boolean"},
      {R"({"items":[["i","t",true,false]]})", "invalid length 4, expected struct CatalogueItem with 5 elements"},
  };
  for (const auto& [bad, expected] : rejected) {
    auto read = catalogue_from_json(bad);
    ASSERT_FALSE(read.has_value()) << "accepted " << bad;
    EXPECT_TRUE(read.error().starts_with(expected)) << bad << "\n  gave: " << read.error();
  }
}

// A sealed key's catalogue carries the item's agent policy the way the payload does: only where it
// is set, so a catalogue without run-only items is what it was, and an older one reads as before.
TEST(Catalogue, CarriesTheAgentPolicyOnlyWhereItIsSet) {
  std::vector<ItemSummary> summaries{{"db", true, false, false, "id-db"}, {"deploy", true, false, false, "id-2"}};
  summaries[1].agent_policy.run_only = true;
  summaries[1].agent_policy.agents = std::vector<std::string>{"ed"};
  const std::string text = catalogue_to_json(summaries);
  EXPECT_EQ(text, R"({"items":[{"id":"id-db","title":"db","agent_allow":true,"has_url":false,"has_notes":false},)"
                  R"({"id":"id-2","title":"deploy","agent_allow":true,"has_url":false,"has_notes":false,)"
                  R"("agent_policy":{"run_only":true,"agents":["ed"]}}]})");
  EXPECT_EQ(catalogue_from_json(text), summaries);
  auto refused = catalogue_from_json(
      R"({"items":[{"id":"i","title":"t","agent_allow":true,"has_url":false,"has_notes":false,"agent_policy":1}]})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("expected struct AgentPolicy"), std::string::npos) << refused.error();
}

// The index a sealed key builds from the catalogue must find what the vault's index finds: the
// first readable item of a title, with the skipping and repeated-id rules already applied.
TEST(Catalogue, IndexFromTheCatalogueAnswersAsTheVaultsIndex) {
  UnlockedVault unlocked{Vault{}, SecretKey::random()};
  const auto store = [&](std::string_view id, std::string_view title, bool shared, std::string_view url) {
    Item item = new_item(id, title);
    item.password = "value of " + std::string(id);
    item.url = url;
    item.agent_allow = shared;
    ASSERT_TRUE(store_item(unlocked.vault, unlocked.data_key, item));
  };
  store("a", "db", true, "");    // tampered below: skipped
  store("b", "db", false, " ");  // so this "db" is the one
  store("c", "api", true, "https://x");
  store("d", "db", true, "");  // a later "db": never the one found
  Vault other{};
  Item duplicate = new_item("c", "shadow");
  ASSERT_TRUE(store_item(other, unlocked.data_key, duplicate));
  unlocked.vault.items.push_back(other.items[0]);  // repeats id "c": stands for the first "c"
  unlocked.vault.items[0].id = "a-tampered";

  const ItemIndex built = ItemIndex::build(unlocked);
  auto read = catalogue_from_json(catalogue_to_json(built.summaries()));
  ASSERT_TRUE(read.has_value()) << read.error();
  const ItemIndex from_catalogue = ItemIndex::from_summaries(std::move(*read));
  EXPECT_EQ(from_catalogue.summaries(), built.summaries());
  for (const char* title : {"db", "api", "shadow", "missing", ""}) {
    const ItemSummary* in_vault = built.first_titled(title);
    const ItemSummary* in_catalogue = from_catalogue.first_titled(title);
    ASSERT_EQ(in_vault == nullptr, in_catalogue == nullptr) << title;
    if (in_vault) {
      EXPECT_EQ(*in_vault, *in_catalogue) << title;
      EXPECT_EQ(built.find(unlocked, title)->id, in_catalogue->id) << title;
    }
  }
  EXPECT_EQ(built.first_titled("db")->id, "b");
  EXPECT_FALSE(built.first_titled("db")->agent_allow);
  EXPECT_EQ(from_catalogue.first_titled("api")->id, "c");
  EXPECT_EQ(from_catalogue.find(unlocked, "api"), std::nullopt) << "a catalogue has no items behind it";
}

}  // namespace
}  // namespace kestrune::vault
