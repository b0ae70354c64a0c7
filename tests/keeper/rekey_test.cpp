// A new data key, played from the side of whoever held the old one: a full-access agent key with
// its file, or a copy of the vault with the password it had. After a rekey the key they unwrap
// opens nothing in the vault, so nothing added or changed from then on; without one it opens all.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "keeper_box.hpp"
#include "vault/agent_key_file.hpp"
#include "vault/items.hpp"
#include "vault/keys.hpp"
#include "vault/sealed_agent_key.hpp"
#include "vault/sealed_values.hpp"
#include "vault/unlock.hpp"

namespace kestrune::keeper {
namespace {

using testing::RunResult;

// What the attacker kept, and the data key it unwraps from it (one derivation each).
vault::SecretKey key_from_agent_key_file(const std::string& file_text, const std::string& agent_key) {
  auto document = vault::parse_agent_key_file(file_text);
  EXPECT_TRUE(document && std::holds_alternative<vault::AgentKeyFile>(*document)) << file_text;
  const auto& file = std::get<vault::AgentKeyFile>(*document);
  auto key = vault::unwrap_with_secret(agent_key, file.salt_b64, file.wrapped_dek);
  EXPECT_TRUE(key) << "the kept file and key no longer unwrap anything";
  return key ? std::move(*key) : vault::SecretKey{};
}

vault::SecretKey key_from_vault_copy(const std::string& vault_text, std::string_view password) {
  auto key = vault::unlock_with_password(vault::parse_vault(vault_text).value(), password);
  EXPECT_TRUE(key);
  return key ? std::move(*key) : vault::SecretKey{};
}

// Every item of the vault as it is now that `key` decrypts, "title=value" in file order.
std::vector<std::string> opened_with(const KeeperBox& box, const vault::SecretKey& key) {
  const vault::Vault now = vault::parse_vault(box.vault_text()).value();
  std::vector<std::string> opened;
  vault::for_each_readable_item(now, key, [&](std::size_t, vault::Item&& item) {
    opened.push_back(item.title + "=" + item.password);
    return true;
  });
  return opened;
}

TEST(KeeperRekey, WhoeverHeldTheOldDataKeyOpensNothingAddedOrChangedAfterwards) {
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);
  ASSERT_EQ(box.run({"add", "db", "--share"}, "db-0").status, 0);
  std::string password(kOwnerPassword);

  // The agent, which runs as the owner, may also delete its full-access key file or write any
  // sealed-v1 text in its place, keeping a copy, before the owner makes a new key: the new key's
  // data key must not be the one the copy unwraps.
  const std::string sealed_text = R"({"kind": "sealed-v1", "salt_b64": "EBESExQVFhcYGRobHB0eHw==",)"
                                  R"( "public_key_b64": "lUdZvewnQCGhrdA+ErOgkjQBPYiktRwBBEE8ZWqpvUc="})";
  const struct {
    std::string what;
    std::optional<std::string> file_before;  // what the agent leaves in the key file's place
    std::vector<std::string> args;
    std::string new_password;  // passwd's input; empty for the other commands
    bool rekeyed;
    std::string key_file_after;  // "none", "sealed", "full"
  } rows[] = {
      {"a sealed key in place of a full-access one", {}, {"agent-key", "--replace", "--print"}, "", true, "sealed"},
      {"the file deleted, then a new key", "", {"agent-key", "--print"}, "", true, "sealed"},
      {"the file deleted, then --replace", "", {"agent-key", "--replace", "--print"}, "", true, "sealed"},
      {"another sealed key in its place", sealed_text, {"agent-key", "--replace", "--print"}, "", true, "sealed"},
      {"sealed-v1 text that is no key file",
       R"({"kind": "sealed-v1"})",
       {"agent-key", "--replace", "--print"},
       "",
       true,
       "sealed"},
      {"a full-access key in place of a deleted one", "", {"agent-key", "--full-access", "--print"}, "", true, "full"},
      {"rekey", {}, {"rekey"}, "", true, "none"},
      {"passwd", {}, {"passwd"}, "pass 2", true, "none"},
      {"passwd without rekey", {}, {"passwd", "--no-rekey"}, "pass 3", false, "full"},
      {"a sealed key without rekey", {}, {"agent-key", "--replace", "--no-rekey", "--print"}, "", false, "sealed"},
  };
  int round = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ++round;
    // The agent's full-access key and its file, and a copy of the vault: what it keeps.
    const std::string agent_key =
        made_key(box.run({"agent-key", "--replace", "--full-access", "--no-rekey", "--print"}));
    const std::string kept_key_file = box.dir().read("vault.agent-key.json").value_or("");
    const std::string kept_vault = box.vault_text();
    const std::string kept_password = password;
    if (row.file_before && row.file_before->empty()) std::filesystem::remove(box.dir().file("vault.agent-key.json"));
    if (row.file_before && !row.file_before->empty()) box.dir().write("vault.agent-key.json", *row.file_before);

    const RunResult ran = box.run(row.args, row.new_password.empty() ? "" : row.new_password + "\n");
    ASSERT_EQ(ran.status, 0) << ran.err;
    if (!row.new_password.empty()) box.env()["KESTRUNE_PASSWORD"] = password = row.new_password;
    EXPECT_EQ(ran.err.find("new data key:") != std::string::npos || ran.out.find("new data key:") != std::string::npos,
              row.rekeyed)
        << ran.out << ran.err;
    const auto key_file = vault::read_agent_key_document(box.vault_path());
    ASSERT_TRUE(key_file);
    EXPECT_EQ(std::string(vault::agent_key_kind_text(*key_file)), row.key_file_after == "none"     ? "none"
                                                                  : row.key_file_after == "sealed" ? "sealed"
                                                                                                   : "full access");

    // The owner adds an item and changes one.
    const std::string added = "added-" + std::to_string(round);
    const std::string changed = "db-" + std::to_string(round);
    ASSERT_EQ(box.run({"import", "-", "--replace"}, added + "=new-" + std::to_string(round) + "\ndb=" + changed + "\n")
                  .status,
              0);

    const std::vector<std::string> everything =
        row.rekeyed ? std::vector<std::string>{} : opened_with(box, key_from_vault_copy(box.vault_text(), password));
    if (!row.rekeyed) ASSERT_EQ(everything.size(), static_cast<std::size_t>(round) + 1) << "the test opens nothing";
    EXPECT_EQ(opened_with(box, key_from_agent_key_file(kept_key_file, agent_key)), everything);
    EXPECT_EQ(opened_with(box, key_from_vault_copy(kept_vault, kept_password)), everything);
  }
  // The owner's own view: every item, with its latest value.
  const std::vector<std::string> owner_view = opened_with(box, key_from_vault_copy(box.vault_text(), password));
  EXPECT_EQ(owner_view.front(), "db=db-10");
  EXPECT_EQ(owner_view.size(), 11u);
}

TEST(KeeperRekey, AFullAccessKeyIsKeptOnlyWithItsOwnKeyAndADamagedItemStopsEverything) {
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);
  ASSERT_EQ(box.run({"add", "db", "--share"}, "db-1").status, 0);
  const std::string agent_key = made_key(box.run({"agent-key", "--full-access", "--print"}));
  const std::string key_file = box.dir().read("vault.agent-key.json").value_or("");
  const std::string vault_before = box.vault_text();

  // A payload that does not decrypt would be lost for good under a new key.
  json::OrderedValue damaged = json::parse_ordered(vault_before).value();
  const std::string id = damaged["items"][0]["id"].get<std::string>();
  damaged["items"][0]["ciphertext_b64"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

  const struct {
    std::string what;
    std::optional<std::string> agent_key_variable;
    std::string vault_text;
    std::vector<std::string> args;
    std::string err;
  } refusals[] = {
      {"no agent key to keep",
       std::nullopt,
       vault_before,
       {"rekey", "--keep-full-access"},
       "error: --keep-full-access needs the full-access agent key in KESTRUNE_AGENT_KEY (nothing was changed)\n"},
      {"another agent key",
       "not the key",
       vault_before,
       {"passwd", "--keep-full-access"},
       "error: KESTRUNE_AGENT_KEY does not open the full-access agent key file " +
           box.dir().file("vault.agent-key.json") + " (nothing was changed)\n"},
      {"an item that does not decrypt",
       agent_key,
       json::write_pretty(damaged),
       {"rekey"},
       "error: item " + id +
           " does not decrypt: crypto: decrypt failed (tampered or wrong key); nothing was changed\n"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    box.dir().write("vault.json", refusal.vault_text);
    if (refusal.agent_key_variable)
      box.env()["KESTRUNE_AGENT_KEY"] = *refusal.agent_key_variable;
    else
      box.env().erase("KESTRUNE_AGENT_KEY");
    const RunResult refused = box.run(refusal.args, "new pass\n");
    EXPECT_EQ(refused.err, refusal.err);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(box.vault_text(), refusal.vault_text);
    EXPECT_EQ(box.dir().read("vault.agent-key.json"), key_file);
  }
  box.dir().write("vault.json", vault_before);

  box.env()["KESTRUNE_AGENT_KEY"] = agent_key;
  const RunResult kept = box.run({"rekey", "--keep-full-access"});
  EXPECT_EQ(kept.out,
            "new data key: 1 item encrypted again, so an old full-access agent key or an old copy of the vault opens "
            "nothing added or changed from now on\n"
            "the full-access agent key still works\n");
  EXPECT_EQ(kept.err, "");
  EXPECT_EQ(opened_with(box, key_from_agent_key_file(key_file, agent_key)), std::vector<std::string>{})
      << "the old file's wrap is of the old key";
  const std::string rewrapped = box.dir().read("vault.agent-key.json").value_or("");
  EXPECT_NE(rewrapped, key_file);
  EXPECT_EQ(opened_with(box, key_from_agent_key_file(rewrapped, agent_key)), std::vector<std::string>{"db=db-1"});
}

// A sealed agent key's catalogue and values are sealed to its public key, never under the data key.
TEST(KeeperRekey, WhatIsSealedForASealedKeyStaysAsItIs) {
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);
  ASSERT_EQ(box.run({"add", "db", "--share"}, "db-1").status, 0);
  const std::string agent_key = made_key(box.run({"agent-key", "--print"}));
  ASSERT_EQ(box.run({"share", "db", "--auto-allow"}).status, 0);
  const auto sealed_before = box.dir().read("vault.agent-sealed.json");
  const auto key_file_before = box.dir().read("vault.agent-key.json");
  ASSERT_TRUE(sealed_before && key_file_before);

  const RunResult rekeyed = box.run({"rekey"});
  EXPECT_EQ(rekeyed.status, 0) << rekeyed.err;
  EXPECT_EQ(rekeyed.err, "");
  EXPECT_EQ(box.dir().read("vault.agent-sealed.json"), sealed_before);
  EXPECT_EQ(box.dir().read("vault.agent-key.json"), key_file_before);

  // The agent still opens them, and what the owner seals next is read under the new key.
  ASSERT_EQ(box.run({"add", "api", "--share"}, "api-1").status, 0);
  ASSERT_EQ(box.run({"share", "api", "--auto-allow"}).status, 0);
  const auto document = vault::read_agent_key_document(box.vault_path());
  ASSERT_TRUE(document && vault::sealed_file_of(*document));
  const auto pair = vault::open_sealed_agent_key(agent_key, *vault::sealed_file_of(*document));
  ASSERT_TRUE(pair);
  const auto sealed = vault::read_sealed_values(box.vault_path());
  ASSERT_TRUE(sealed);
  const auto catalogue = vault::open_catalogue(*pair, *sealed);
  ASSERT_TRUE(catalogue);
  ASSERT_EQ(catalogue->size(), 2u);
  EXPECT_EQ((*catalogue)[1].title, "api");
  std::vector<std::string> values;
  for (const vault::SealedValue& entry : sealed->values) {
    auto value = vault::open_value(*pair, entry);
    values.push_back(entry.secret + "=" + (value ? std::string(value->view()) : "(does not open)"));
  }
  EXPECT_EQ(values, (std::vector<std::string>{"db=db-1", "api=api-1"}));
}

}  // namespace
}  // namespace kestrune::keeper
