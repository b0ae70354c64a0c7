// The sealed-values file: its records, its changes, opening what it holds, and refusing what was
// changed. The agent's key pairs here come straight from libsodium, so no derivation is paid.
#include <gtest/gtest.h>

#include <sodium.h>

#include <functional>
#include <variant>

#include "platform/clock.hpp"
#include "temp_dir.hpp"
#include "test_os.hpp"
#include "vault/base64.hpp"
#include "vault/catalogue.hpp"
#include "vault/item_index.hpp"
#include "vault/items.hpp"
#include "vault/sealed_values.hpp"

namespace kestrune::vault {
namespace {

AgentKeyPair random_pair() {
  AgentKeyPair pair;
  crypto_box_keypair(pair.public_key.data(), pair.secret_key.data());
  return pair;
}

Item make_item(std::string_view id, std::string_view title, std::string_view password, bool shared,
               std::string_view url = "", std::string_view notes = "") {
  Item item = new_item(id, title);
  item.username = std::string("user-of-") + std::string(title);
  item.password = password;
  item.url = url;
  item.notes = notes;
  item.agent_allow = shared;
  return item;
}

constexpr std::uint64_t kNow = 1'800'000'000;

// A vault of three items under a random data key, and the agent's key pair.
class Sealed : public ::testing::Test {
 protected:
  Sealed() {
    unlocked_.data_key = SecretKey::random();
    for (const Item& item : {db_, api_, hidden_}) EXPECT_TRUE(store_item(unlocked_.vault, unlocked_.data_key, item));
  }

  SealedValues sealed_with_catalogue() {
    SealedValues sealed;
    EXPECT_TRUE(replace_catalogue(sealed, pair_.public_key, unlocked_));
    return sealed;
  }

  const Item db_ = make_item("id-db", "db", "db-password", true);
  const Item api_ = make_item("id-api", "api", "api-password", true, "https://api.example", "api notes");
  const Item hidden_ = make_item("id-hidden", "hidden", "hidden-password", false, "", "hidden notes");
  UnlockedVault unlocked_;
  AgentKeyPair pair_ = random_pair();
};

TEST(SealedValuesFile, ReadsByTheRecordRules) {
  const std::string entry = R"({"agent":"ed","secret":"db","item_id":"i","expires_at":5,"sealed_b64":"x"})";
  const std::pair<std::string, std::string> rejected[] = {
      {"{}", "missing field `catalogue_b64` at line 1 column 2"},
      {R"({"catalogue_b64":"c"})", "missing field `values` at line 1 column 21"},
      {R"({"catalogue_b64":"c","values":{}})", "invalid type: map, expected a sequence at line 1 column 31"},
      {R"({"catalogue_b64":1,"values":[]})", "invalid type: integer, expected a string at line 1 column 18"},
      {R"({"catalogue_b64":"c","values":[{"agent":"ed","secret":"db","item_id":"i","expires_at":5}]})",
       "missing field `sealed_b64` at line 1 column 88"},
      {R"({"catalogue_b64":"c","values":[{"agent":"ed","secret":"db","item_id":"i","expires_at":-1,"sealed_b64":"x"}]})",
       "invalid value: integer, expected u64 at line 1 column 88"},
      {R"({"catalogue_b64":"c","values":[{"agent":"ed","secret":"db","item_id":"i","expires_at":5.0,"sealed_b64":"x"}]})",
       "invalid type: floating point, expected u64 at line 1 column 89"},
      {R"({"catalogue_b64":"c","values":[{"agent":null,"secret":"db","item_id":"i","expires_at":5,"sealed_b64":"x"}]})",
       "invalid type: null, expected a string at line 1 column 44"},
      {R"({"catalogue_b64":"c","catalogue_b64":"d","values":[]})", "duplicate field `catalogue_b64`"},
      {R"({"catalogue_b64":"c","values":[["ed","db","i",5]]})",
       "invalid length 4, expected struct SealedValue with 6 elements at line 1 column 48"},
      {R"({"catalogue_b64":"c","values":[]} [])", "at line 1 column 35"},
  };
  for (const auto& [text, expected] : rejected) {
    auto read = parse_sealed_values(text);
    ASSERT_FALSE(read.has_value()) << "accepted " << text;
    EXPECT_NE(read.error().find(expected), std::string::npos) << text << "\n  gave: " << read.error();
  }

  // Any key order, unknown keys skipped at both levels, the array form of records.
  auto read =
      parse_sealed_values(R"({"values":[)" + entry + R"(,["*","api","j",0,"y",1,2]],"note":[1],"catalogue_b64":"c"})");
  EXPECT_FALSE(read.has_value()) << "seven values for a record of six";
  read = parse_sealed_values(R"({"values":[{"extra":{},)" + entry.substr(1) +
                             R"(,["*","api","j",0,"y"]],"note":[1],"catalogue_b64":"c"})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, (SealedValues{"c", {{"ed", "db", "i", 5, "x"}, {"*", "api", "j", 0, "y"}}}));
}

TEST(SealedValuesFile, WritesPrettyOwnerOnlyAndDropsWhatIsPastItsTime) {
  const SealedValues sealed{"cat", {{"ed", "db", "id-db", kNow, "s1"}, {"*", "api", "id-api", 0, "s2"}}};
  const std::string text = sealed_values_to_text(sealed);
  EXPECT_EQ(text,
            "{\n"
            "  \"catalogue_b64\": \"cat\",\n"
            "  \"values\": [\n"
            "    {\n"
            "      \"agent\": \"ed\",\n"
            "      \"secret\": \"db\",\n"
            "      \"item_id\": \"id-db\",\n"
            "      \"expires_at\": 1800000000,\n"
            "      \"sealed_b64\": \"s1\"\n"
            "    },\n"
            "    {\n"
            "      \"agent\": \"*\",\n"
            "      \"secret\": \"api\",\n"
            "      \"item_id\": \"id-api\",\n"
            "      \"expires_at\": 0,\n"
            "      \"sealed_b64\": \"s2\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(parse_sealed_values(text), sealed);
  EXPECT_EQ(sealed_values_to_text({"", {}}), "{\n  \"catalogue_b64\": \"\",\n  \"values\": []\n}");

  testing::TempDir dir;
  const std::string vault_path = dir.file("vault.json");
  EXPECT_EQ(sealed_values_path(vault_path), dir.file("vault.agent-sealed.json"));
  EXPECT_EQ(read_sealed_values(vault_path), SealedValues{}) << "no file yet: nothing sealed";

  // Written at the current time: the grant that ended an hour ago goes, the rest stays.
  SealedValues with_old = sealed;
  const std::uint64_t now = platform::unix_now();
  with_old.values[0].expires_at = now + 3600;
  with_old.values.push_back({"ed", "db", "id-db", now - 3600, "old"});
  ASSERT_TRUE(write_sealed_values(vault_path, with_old).has_value());
  SealedValues expected = with_old;
  expected.values.pop_back();
  EXPECT_EQ(read_sealed_values(vault_path), expected);

  dir.write("vault.agent-sealed.json", "{\"catalogue_b64\": \"c\"}");
  EXPECT_EQ(read_sealed_values(vault_path).error(), "parse sealed values: missing field `values` at line 1 column 22");
  dir.write("vault.agent-sealed.json", "{\"catalogue_b64\": \"\xff\"}");
  EXPECT_TRUE(read_sealed_values(vault_path)
                  .error()
                  .starts_with("read sealed values: " + dir.file("vault.agent-sealed.json") + ": "))
      << read_sealed_values(vault_path).error();

  auto failed = write_sealed_values(dir.file("no-such-dir/vault.json"), sealed);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(
      failed.error().starts_with("write sealed values: " + dir.file("no-such-dir/vault.agent-sealed.json") + ": "))
      << failed.error();
  ASSERT_TRUE(write_sealed_values(vault_path, sealed).has_value());
  if (const auto why = testing::owner_only_unverifiable()) GTEST_SKIP() << *why;
  EXPECT_EQ(testing::not_owner_only(sealed_values_path(vault_path)), std::nullopt);
}

TEST_F(Sealed, CatalogueAndValuesOpenToWhatTheVaultHolds) {
  SealedValues sealed = sealed_with_catalogue();
  ASSERT_TRUE(add_grant_value(sealed, pair_.public_key, db_, "ed", kNow + 60));
  ASSERT_TRUE(put_standing_value(sealed, pair_.public_key, api_));

  // The catalogue is the vault's own index: every item, shared or not, and never a value.
  auto catalogue = open_catalogue(pair_, sealed);
  ASSERT_TRUE(catalogue.has_value()) << catalogue.error().text();
  EXPECT_EQ(*catalogue, ItemIndex::build(unlocked_).summaries());
  EXPECT_EQ(catalogue->at(1), (ItemSummary{"api", true, true, true, "id-api"}));
  EXPECT_EQ(catalogue->at(2), (ItemSummary{"hidden", false, false, true, "id-hidden"}));

  ASSERT_EQ(sealed.values.size(), 2u);
  EXPECT_EQ(sealed.values[0], (SealedValue{"ed", "db", "id-db", kNow + 60, sealed.values[0].sealed_b64}));
  EXPECT_EQ(sealed.values[1], (SealedValue{"*", "api", "id-api", 0, sealed.values[1].sealed_b64}));
  EXPECT_TRUE(sealed.values[1].is_standing());

  const SealedValue* grant = find_grant_value(sealed, "ed", "db", "id-db", kNow + 60);
  ASSERT_EQ(grant, &sealed.values[0]);
  EXPECT_EQ(open_value(pair_, *grant)->view(), "db-password");
  const SealedValue* standing = find_standing_value(sealed, "api", "id-api");
  ASSERT_EQ(standing, &sealed.values[1]);
  EXPECT_EQ(open_value(pair_, *standing)->view(), "api-password");

  // Looked up by everything the grant and the catalogue say, or not found.
  EXPECT_EQ(find_grant_value(sealed, "ed", "db", "id-db", kNow + 61), nullptr);
  EXPECT_EQ(find_grant_value(sealed, "eve", "db", "id-db", kNow + 60), nullptr);
  EXPECT_EQ(find_grant_value(sealed, "ed", "db", "id-other", kNow + 60), nullptr);
  EXPECT_EQ(find_grant_value(sealed, "*", "api", "id-api", 0), nullptr) << "a standing value is no grant";
  EXPECT_EQ(find_standing_value(sealed, "db", "id-db"), nullptr) << "a grant's value is not standing";
  EXPECT_EQ(find_standing_value(sealed, "api", "id-db"), nullptr);
}

// An agent named "*" is still only an agent: its grant's value is no standing value.
TEST_F(Sealed, AnAgentNamedLikeTheStandingMarkGetsGrantsNotStandingValues) {
  SealedValues sealed = sealed_with_catalogue();
  ASSERT_TRUE(add_grant_value(sealed, pair_.public_key, db_, "*", kNow + 60));
  EXPECT_FALSE(sealed.values[0].is_standing());
  EXPECT_EQ(find_standing_value(sealed, "db", "id-db"), nullptr);
  EXPECT_EQ(drop_standing_value(sealed, "db"), 0u);
  EXPECT_EQ(drop_expired(sealed, kNow + 60), 1u);
}

TEST_F(Sealed, ChangesKeepOneEntryPerGrantAndPerStandingName) {
  SealedValues sealed = sealed_with_catalogue();
  const auto add = [&](const Item& item, std::string_view agent, std::uint64_t expires_at) {
    ASSERT_TRUE(add_grant_value(sealed, pair_.public_key, item, agent, expires_at));
  };
  const auto entries = [&] {
    std::vector<std::string> out;
    for (const SealedValue& e : sealed.values)
      out.push_back(e.agent + "/" + e.secret + "/" + std::to_string(e.expires_at));
    return out;
  };
  using Entries = std::vector<std::string>;

  add(db_, "ed", kNow + 10);
  add(db_, "eve", kNow + 10);
  add(api_, "ed", kNow + 10);
  add(db_, "ed", kNow + 20);  // a second grant of the same pair: its own value
  const std::string first_seal = sealed.values[0].sealed_b64;
  add(db_, "ed", kNow + 10);  // the same grant again: replaced in place, sealed afresh
  EXPECT_NE(sealed.values[0].sealed_b64, first_seal);
  ASSERT_TRUE(put_standing_value(sealed, pair_.public_key, db_));
  ASSERT_TRUE(put_standing_value(sealed, pair_.public_key, api_));
  Item changed = db_;
  changed.password = "new-db-password";
  ASSERT_TRUE(put_standing_value(sealed, pair_.public_key, changed));  // replaces the old standing value
  EXPECT_EQ(entries(), (Entries{"ed/db/1800000010", "eve/db/1800000010", "ed/api/1800000010", "ed/db/1800000020",
                                "*/db/0", "*/api/0"}));
  EXPECT_EQ(open_value(pair_, *find_standing_value(sealed, "db", "id-db"))->view(), "new-db-password");

  const SealedValues all = sealed;
  EXPECT_EQ(drop_grant_values(sealed, "db", "ed"), 2u);
  EXPECT_EQ(entries(), (Entries{"eve/db/1800000010", "ed/api/1800000010", "*/db/0", "*/api/0"}));
  sealed = all;
  EXPECT_EQ(drop_grant_values(sealed, "db", std::nullopt), 3u);
  EXPECT_EQ(entries(), (Entries{"ed/api/1800000010", "*/db/0", "*/api/0"})) << "standing values stay";
  sealed = all;
  EXPECT_EQ(drop_standing_value(sealed, "db"), 1u);
  EXPECT_EQ(entries(),
            (Entries{"ed/db/1800000010", "eve/db/1800000010", "ed/api/1800000010", "ed/db/1800000020", "*/api/0"}));
  sealed = all;
  EXPECT_EQ(drop_item_values(sealed, "id-db"), 4u);
  EXPECT_EQ(entries(), (Entries{"ed/api/1800000010", "*/api/0"}));
  sealed = all;
  EXPECT_EQ(drop_other_agents_values(sealed, "id-db", {"ed"}), 1u);
  EXPECT_EQ(entries(), (Entries{"ed/db/1800000010", "ed/api/1800000010", "ed/db/1800000020", "*/db/0", "*/api/0"}))
      << "the listed agent's grants, other items and standing values stay";
  sealed = all;
  EXPECT_EQ(drop_other_agents_values(sealed, "id-db", {}), 3u);
  sealed = all;
  EXPECT_EQ(drop_expired(sealed, kNow + 9), 0u);
  EXPECT_EQ(drop_expired(sealed, kNow + 10), 3u) << "a grant ends when its expires_at is reached";
  EXPECT_EQ(entries(), (Entries{"ed/db/1800000020", "*/db/0", "*/api/0"}));
  EXPECT_EQ(drop_expired(sealed, ~std::uint64_t{0}), 1u);
  EXPECT_EQ(entries(), (Entries{"*/db/0", "*/api/0"})) << "standing values never expire";
}

TEST_F(Sealed, NewKeyDropsEveryValueSealedToTheOldOneAndCountsLiveGrants) {
  SealedValues sealed = sealed_with_catalogue();
  ASSERT_TRUE(add_grant_value(sealed, pair_.public_key, db_, "ed", kNow + 10));
  ASSERT_TRUE(add_grant_value(sealed, pair_.public_key, db_, "eve", kNow - 10));  // ended, not yet dropped
  ASSERT_TRUE(put_standing_value(sealed, pair_.public_key, api_));

  SealedValues same_key = sealed;
  EXPECT_EQ(drop_values_not_sealed_to(same_key, pair_, kNow), 0u);
  EXPECT_EQ(same_key, sealed) << "everything opens with its own key";

  const AgentKeyPair next = random_pair();
  ASSERT_TRUE(add_grant_value(sealed, next.public_key, api_, "ed", kNow + 10));
  EXPECT_EQ(drop_values_not_sealed_to(sealed, next, kNow), 1u) << "one live grant lost its value";
  ASSERT_EQ(sealed.values.size(), 1u);
  EXPECT_EQ(sealed.values[0].secret, "api");
  EXPECT_EQ(open_value(next, sealed.values[0])->view(), "api-password");
}

// Every way an entry or the catalogue can be changed, or sealed to someone else, is refused.
TEST_F(Sealed, ChangedOrForeignEntriesDoNotOpen) {
  SealedValues sealed = sealed_with_catalogue();
  ASSERT_TRUE(add_grant_value(sealed, pair_.public_key, db_, "ed", kNow + 60));
  ASSERT_TRUE(put_standing_value(sealed, pair_.public_key, api_));
  const SealedValue grant = sealed.values[0];
  const SealedValue standing = sealed.values[1];
  const AgentKeyPair other = random_pair();
  SealedValues for_other;
  ASSERT_TRUE(add_grant_value(for_other, other.public_key, db_, "ed", kNow + 60));

  const auto flip = [](std::string b64, std::size_t at) {
    Bytes bytes = *base64_decode(b64);
    bytes.at(at) ^= 0x01;
    return base64_encode(bytes);
  };
  struct Case {
    const char* what;
    std::function<void(SealedValue&)> change;
    std::string expected;
  };
  const std::string does_not_open = "crypto: " + std::string(kSealedValueDoesNotOpen);
  const std::string not_its_entry = "crypto: " + std::string(kSealedValueNotItsEntry);
  const Case cases[] = {
      {"a byte of the ephemeral key", [&](SealedValue& e) { e.sealed_b64 = flip(e.sealed_b64, 0); }, does_not_open},
      {"a byte of the tag", [&](SealedValue& e) { e.sealed_b64 = flip(e.sealed_b64, 40); }, does_not_open},
      {"the last byte",
       [&](SealedValue& e) { e.sealed_b64 = flip(e.sealed_b64, base64_decode(e.sealed_b64)->size() - 1); },
       does_not_open},
      {"cut short", [&](SealedValue& e) { e.sealed_b64 = base64_encode(Bytes(47, 0)); }, does_not_open},
      {"sealed to another key", [&](SealedValue& e) { e.sealed_b64 = for_other.values[0].sealed_b64; }, does_not_open},
      {"not Base64", [&](SealedValue& e) { e.sealed_b64 = "%%%%"; }, "base64: "},
      {"relabelled to another agent", [&](SealedValue& e) { e.agent = "eve"; }, not_its_entry},
      {"relabelled to another secret", [&](SealedValue& e) { e.secret = "api"; }, not_its_entry},
      {"moved to another item", [&](SealedValue& e) { e.item_id = "id-api"; }, not_its_entry},
      {"extended", [&](SealedValue& e) { e.expires_at += 1; }, not_its_entry},
      {"made standing",
       [&](SealedValue& e) {
         e.agent = "*";
         e.expires_at = 0;
       },
       not_its_entry},
      {"the standing value's box under the grant's labels", [&](SealedValue& e) { e.sealed_b64 = standing.sealed_b64; },
       not_its_entry},
      {"the catalogue's box as a value", [&](SealedValue& e) { e.sealed_b64 = sealed.catalogue_b64; },
       "json: missing field `agent`"},
  };
  for (const Case& c : cases) {
    SealedValue entry = grant;
    c.change(entry);
    auto opened = open_value(pair_, entry);
    ASSERT_FALSE(opened.has_value()) << c.what;
    EXPECT_TRUE(opened.error().text().starts_with(c.expected)) << c.what << ": " << opened.error().text();
  }
  EXPECT_EQ(open_value(other, grant).error().text(), does_not_open) << "another agent key opens nothing of ours";

  const std::string catalogue_does_not_open = "crypto: " + std::string(kCatalogueDoesNotOpen);
  EXPECT_EQ(open_catalogue(other, sealed).error().text(), catalogue_does_not_open);
  EXPECT_EQ(open_catalogue(pair_, SealedValues{flip(sealed.catalogue_b64, 50), {}}).error().text(),
            catalogue_does_not_open);
  EXPECT_EQ(open_catalogue(pair_, SealedValues{}).error().text(), catalogue_does_not_open) << "nothing sealed yet";
  EXPECT_TRUE(open_catalogue(pair_, SealedValues{grant.sealed_b64, {}})
                  .error()
                  .text()
                  .starts_with("json: missing field `items`"));
}

}  // namespace
}  // namespace kestrune::vault
