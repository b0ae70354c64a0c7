// Items: encryption bound to the id, the order in which decryption fails, and the title lookup.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "vault/aead.hpp"
#include "vault/base64.hpp"
#include "vault/item_index.hpp"
#include "vault/items.hpp"
#include "vault/labels.hpp"

namespace kestrune::vault {
namespace {

Item item_titled(std::string_view id, std::string_view title, std::string_view password = "pw") {
  Item item = new_item(id, title);
  item.password = password;
  return item;
}

// The data key alone matters to items, so no password derivation is needed here.
class Items : public ::testing::Test {
 protected:
  void store(const Item& item) { ASSERT_TRUE(store_item(unlocked_.vault, unlocked_.data_key, item).has_value()); }

  // An EncryptedItem holding `payload` sealed under `outer_id`'s associated data.
  EncryptedItem sealed_payload(std::string_view outer_id, std::string_view payload) {
    auto sealed = seal(unlocked_.data_key, byte_view(payload), item_associated_data(outer_id));
    return {std::string(outer_id), 1, base64_encode(sealed->nonce), base64_encode(sealed->ciphertext)};
  }

  UnlockedVault unlocked_{Vault{}, SecretKey::random()};
};

TEST_F(Items, StoredItemDecryptsToTheSameItem) {
  Item item = item_titled("id-1", "Ключ", "s3cret");
  item.url = "https://example.com";
  item.notes = "line\nbreak";
  item.updated_at = "2024-01-01T00:00:00Z";
  item.favorite = true;
  item.agent_allow = true;
  store(item);
  ASSERT_EQ(unlocked_.vault.items.size(), 1u);
  const EncryptedItem& encrypted = unlocked_.vault.items[0];
  EXPECT_EQ(encrypted.id, "id-1");
  EXPECT_EQ(encrypted.version, 1u);
  EXPECT_EQ(base64_decode(encrypted.nonce_b64)->size(), 24u);
  EXPECT_EQ(base64_decode(encrypted.ciphertext_b64)->size(), item_to_json(item).size() + 16);
  // The associated data is exactly label, id, ":1".
  EXPECT_EQ(open_sealed(unlocked_.data_key, *to_nonce(*base64_decode(encrypted.nonce_b64)),
                        *base64_decode(encrypted.ciphertext_b64), "kestrune-item-v1:id-1:1"),
            item_to_json(item));

  auto decrypted = decrypt_item(unlocked_.data_key, encrypted);
  ASSERT_TRUE(decrypted.has_value()) << decrypted.error().text();
  EXPECT_EQ(*decrypted, item);
}

TEST_F(Items, StoreReplacesTheFirstEntryWithTheIdInPlaceAndAppendsNewIds) {
  store(item_titled("a", "A"));
  store(item_titled("b", "B"));
  unlocked_.vault.items.push_back({"a", 9, "x", "y"});  // a later duplicate stays untouched
  const EncryptedItem before = unlocked_.vault.items[0];
  unlocked_.vault.items[0].version = 5;

  store(item_titled("a", "A2"));
  ASSERT_EQ(unlocked_.vault.items.size(), 3u);
  EXPECT_EQ(unlocked_.vault.items[0].id, "a");
  EXPECT_EQ(unlocked_.vault.items[0].version, 1u);
  EXPECT_NE(unlocked_.vault.items[0].nonce_b64, before.nonce_b64);
  EXPECT_NE(unlocked_.vault.items[0].ciphertext_b64, before.ciphertext_b64);
  EXPECT_EQ(decrypt_item(unlocked_.data_key, unlocked_.vault.items[0])->title, "A2");
  EXPECT_EQ(unlocked_.vault.items[2], (EncryptedItem{"a", 9, "x", "y"}));

  store(item_titled("c", "C"));
  ASSERT_EQ(unlocked_.vault.items.size(), 4u);
  EXPECT_EQ(unlocked_.vault.items[3].id, "c");
}

TEST_F(Items, DecryptFailuresComeInTheirOrder) {
  store(item_titled("id-X", "X"));
  const EncryptedItem good = unlocked_.vault.items[0];
  const std::string nonce12 = base64_encode(Bytes(12, 3));

  struct Case {
    const char* what;
    std::function<EncryptedItem()> make;
    VaultError expected;
  };
  const Case cases[] = {
      {"version 2 wins over bad Base64",
       [&] {
         return EncryptedItem{good.id, 2, "!!", "!!"};
       },
       VaultError::crypto("unsupported item version")},
      {"version 0",
       [&] {
         return EncryptedItem{good.id, 0, good.nonce_b64, good.ciphertext_b64};
       },
       VaultError::crypto("unsupported item version")},
      {"12-byte nonce",
       [&] {
         return EncryptedItem{good.id, 1, nonce12, good.ciphertext_b64};
       },
       VaultError::crypto("bad nonce")},
      {"id changed in the file",
       [&] {
         return EncryptedItem{"id-Y", 1, good.nonce_b64, good.ciphertext_b64};
       },
       VaultError::crypto("decrypt failed (tampered or wrong key)")},
      {"one id character changed",
       [&] {
         return EncryptedItem{"id-x", 1, good.nonce_b64, good.ciphertext_b64};
       },
       VaultError::crypto("decrypt failed (tampered or wrong key)")},
      {"payload for another id", [&] { return sealed_payload("id-X", item_to_json(item_titled("id-Z", "X"))); },
       VaultError::item_id_mismatch()},
  };
  for (const Case& c : cases) {
    auto result = decrypt_item(unlocked_.data_key, c.make());
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().text(), c.expected.text()) << c.what;
  }

  const std::pair<const char*, EncryptedItem> base64_cases[] = {
      {"nonce undecodable", {good.id, 1, good.nonce_b64 + "=", good.ciphertext_b64}},
      {"nonce undecodable wins over short nonce", {good.id, 1, "AAAA\n", good.ciphertext_b64}},
      {"ciphertext undecodable wins over bad nonce", {good.id, 1, nonce12, good.ciphertext_b64.substr(1)}},
      {"ciphertext padding missing", {good.id, 1, good.nonce_b64, "QUI"}},
      {"ciphertext spare bits set", {good.id, 1, good.nonce_b64, "QUJ="}},
  };
  for (const auto& [what, encrypted] : base64_cases) {
    auto result = decrypt_item(unlocked_.data_key, encrypted);
    ASSERT_FALSE(result.has_value()) << what;
    EXPECT_EQ(result.error().kind(), VaultError::Kind::Base64Failure) << what << ": " << result.error().text();
  }

  auto other_key = decrypt_item(SecretKey::random(), good);
  ASSERT_FALSE(other_key.has_value());
  EXPECT_EQ(other_key.error(), VaultError::crypto("decrypt failed (tampered or wrong key)"));

  auto not_json = decrypt_item(unlocked_.data_key, sealed_payload("id-X", "{\"id\":\"id-X\""));
  ASSERT_FALSE(not_json.has_value());
  EXPECT_EQ(not_json.error().kind(), VaultError::Kind::JsonFailure);
  EXPECT_TRUE(not_json.error().text().starts_with("json: ")) << not_json.error().text();
}

TEST_F(Items, PayloadWithoutFlagsIsNotShared) {
  const auto encrypted = sealed_payload(
      "i", R"({"id":"i","title":"t","username":"","password":"p","url":"","notes":"","updated_at":"","extra":1})");
  auto item = decrypt_item(unlocked_.data_key, encrypted);
  ASSERT_TRUE(item.has_value()) << item.error().text();
  EXPECT_FALSE(item->agent_allow);
  EXPECT_FALSE(item->favorite);
}

TEST_F(Items, FindByTitleIsExactAndSkipsItemsThatDoNotDecrypt) {
  store(item_titled("a", "db", "first"));
  store(item_titled("b", "db", "second"));
  store(item_titled("c", "Api Key", "api"));
  unlocked_.vault.items[0].id = "a-tampered";  // no longer decrypts: the next "db" wins

  EXPECT_EQ(find_item_by_title(unlocked_, "db")->password, "second");
  EXPECT_EQ(find_item_by_title(unlocked_, "Api Key")->password, "api");
  EXPECT_FALSE(find_item_by_title(unlocked_, "api key"));
  EXPECT_FALSE(find_item_by_title(unlocked_, "Api Key "));
  EXPECT_FALSE(find_item_by_title(unlocked_, ""));

  unlocked_.vault.items[0].id = "a";
  EXPECT_EQ(find_item_by_title(unlocked_, "db")->password, "first");
}

TEST_F(Items, FindByTitleNeverDecryptsALaterItemWithARepeatedId) {
  store(item_titled("dup", "first title"));
  Vault other{};
  ASSERT_TRUE(store_item(other, unlocked_.data_key, item_titled("dup", "later title")).has_value());
  unlocked_.vault.items.push_back(other.items[0]);

  EXPECT_FALSE(find_item_by_title(unlocked_, "later title"));
  EXPECT_TRUE(find_item_by_title(unlocked_, "first title"));
}

TEST_F(Items, ForEachReadableItemVisitsInFileOrderSkipsUnreadableAndStopsOnFalse) {
  store(item_titled("a", "A"));
  store(item_titled("b", "B"));
  store(item_titled("c", "C"));
  unlocked_.vault.items[1].version = 2;
  std::vector<std::string> seen;
  for_each_readable_item(unlocked_, [&](std::size_t, Item&& item) {
    seen.push_back(item.title);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "C"}));

  seen.clear();
  for_each_readable_item(unlocked_, [&](std::size_t, Item&& item) {
    seen.push_back(item.title);
    return false;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"A"}));
}

// The index that spares each request a walk over the whole vault must answer exactly as the walk.
TEST_F(Items, IndexFindsWhatTheWalkFindsAndSummarisesReadablePositions) {
  store(item_titled("a", "db", "first"));   // tampered below: skipped
  store(item_titled("b", "db", "second"));  // so this "db" wins
  Item shared = item_titled("c", "Api Key", "api");
  shared.agent_allow = true;
  shared.url = "  ";
  shared.notes = "note";
  store(shared);
  store(item_titled("d", "only later"));
  Vault other{};
  ASSERT_TRUE(store_item(other, unlocked_.data_key, item_titled("c", "hidden duplicate")).has_value());
  unlocked_.vault.items.push_back(other.items[0]);  // repeats id "c": stands for the first "c"
  unlocked_.vault.items[0].id = "a-tampered";

  const ItemIndex index = ItemIndex::build(unlocked_);
  for (const char* title : {"db", "Api Key", "only later", "hidden duplicate", "api key", ""}) {
    const auto walked = find_item_by_title(unlocked_, title);
    const auto indexed = index.find(unlocked_, title);
    EXPECT_EQ(walked.has_value(), indexed.has_value()) << title;
    if (walked && indexed) {
      EXPECT_EQ(*walked, *indexed) << title;
    }
  }
  std::vector<std::string> titles;
  for (const ItemSummary& summary : index.summaries()) titles.push_back(summary.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"db", "Api Key", "only later", "Api Key"}));
  const ItemSummary& api = index.summaries()[1];
  EXPECT_TRUE(api.agent_allow);
  EXPECT_FALSE(api.has_url);  // blank URLs count as none
  EXPECT_TRUE(api.has_notes);
}

// A vault large enough that its index is built on every core, in blocks: the summaries, their
// order and the order of titles must be those of the walk in file order, with every kind of item
// a block can meet (tampered, an id repeated in another block, a title repeated, run-only ones,
// payloads that the position reader leaves to the JSON reader).
TEST_F(Items, ALargeIndexBuiltOnEveryCoreIsTheWalksInFileOrder) {
  for (std::size_t n = 0; n < 3000; ++n) {
    const std::string id = "id-" + std::to_string(n);
    switch (n % 7) {
      case 0: {
        Item item = item_titled(id, "name " + std::to_string(n % 50), "v\"alue");  // an escape in the password
        item.agent_allow = n % 2 == 0;
        item.url = n % 3 == 0 ? "https://x" : " ";
        item.agent_policy.run_only = n % 3 == 1;
        store(item);
        break;
      }
      case 1:
        unlocked_.vault.items.push_back(sealed_payload(
            id,
            R"({"agent_allow":true,"title":"reordered )" + std::to_string(n) + R"(","notes":"n","id":")" + id +
                R"(","url":"","username":"","password":"p","updated_at":"","extra":[1],"agent_policy":{"run_only":)" +
                (n % 2 == 0 ? "true" : "false") + "}}"));
        break;
      case 2: store(item_titled(id, "caf\xc3\xa9 " + std::to_string(n))); break;  // not ASCII
      case 3:
        unlocked_.vault.items.push_back(sealed_payload(
            id, R"({"id":"other","title":"t","username":"","password":"","url":"","notes":"","updated_at":""})"));
        break;
      case 4: {
        Vault other{};
        ASSERT_TRUE(
            store_item(other, unlocked_.data_key, item_titled("id-" + std::to_string(n - 300), "repeat")).has_value());
        unlocked_.vault.items.push_back(other.items[0]);  // stands for an item of an earlier block
        break;
      }
      default: {
        Item item = item_titled(id, "Name " + std::to_string(n % 40), "p" + std::to_string(n));
        item.agent_allow = true;
        item.agent_policy.run_only = n % 2 == 0;
        store(item);
      }
    }
  }
  for (std::size_t n = 5; n < 3000; n += 97) unlocked_.vault.items[n].ciphertext_b64[3] ^= 1;  // no longer decrypts

  std::vector<ItemSummary> walked;
  for_each_readable_item(unlocked_, [&](std::size_t, Item&& item) {
    walked.push_back({item.title, item.agent_allow, !item.url.empty() && item.url != " ", !item.notes.empty(), item.id,
                      item.agent_policy});
    return true;
  });
  const ItemIndex index = ItemIndex::build(unlocked_);
  ASSERT_EQ(index.summaries(), walked);
  // Planned beforehand (as while the key is derived), the same; a plan of other items is not used.
  EXPECT_EQ(ItemIndex::build(unlocked_, ItemIndex::plan(unlocked_.vault)).summaries(), walked);
  EXPECT_EQ(ItemIndex::build(unlocked_, ItemIndex::plan(Vault{})).summaries(), walked);
  std::vector<std::uint32_t> sorted(walked.size());
  std::iota(sorted.begin(), sorted.end(), 0u);
  std::stable_sort(sorted.begin(), sorted.end(), [&](auto a, auto b) { return walked[a].title < walked[b].title; });
  EXPECT_EQ(index.title_order(), sorted);
  for (const char* title : {"Name 7", "name 14", "repeat", "reordered 1"}) {
    const auto found = index.find(unlocked_, title);
    const auto first = find_item_by_title(unlocked_, title);
    ASSERT_EQ(found.has_value(), first.has_value()) << title;
    if (found) EXPECT_EQ(found->password, first->password) << title;
  }
}

TEST(FindItemByTitle, FindsNothingInAnEmptyVault) {
  const UnlockedVault empty{Vault{}, SecretKey::random()};
  EXPECT_FALSE(find_item_by_title(empty, "anything"));
}

}  // namespace
}  // namespace kestrune::vault
