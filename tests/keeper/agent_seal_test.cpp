// What kestrune-vault keeps sealed for a sealed agent key: the catalogue follows every change of
// titles and sharing, a changed, removed or unshared item's values go, share --auto-allow seals a
// standing value, and a new agent key ends everything sealed to the old one. Nothing read from the
// files an agent can write ever makes a value sealed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keeper_box.hpp"
#include "platform/clock.hpp"
#include "policy/config.hpp"
#include "vault/agent_key_file.hpp"
#include "vault/items.hpp"
#include "vault/sealed_agent_key.hpp"
#include "vault/sealed_values.hpp"
#include "vault/unlock.hpp"
#include "vault/vault_file.hpp"

namespace kestrune::keeper {
namespace {

using testing::RunResult;

// What the agent holding `agent_key` can open beside the vault: one derivation.
struct AgentView {
  AgentView(const KeeperBox& box, const std::string& agent_key) : box(box) {
    const auto document = vault::read_agent_key_document(box.vault_path());
    EXPECT_TRUE(document && vault::sealed_file_of(*document)) << "not a sealed agent key file";
    if (!document || !vault::sealed_file_of(*document)) return;
    auto opened = vault::open_sealed_agent_key(agent_key, *vault::sealed_file_of(*document));
    EXPECT_TRUE(opened) << opened.error().text();
    if (opened) pair = std::move(*opened);
  }

  vault::SealedValues sealed() const {
    auto read = vault::read_sealed_values(box.vault_path());
    EXPECT_TRUE(read) << read.error();
    return read.value_or(vault::SealedValues{});
  }
  // The catalogue's titles, "title:shared" or "title:not shared", in its order.
  std::vector<std::string> catalogue() const {
    std::vector<std::string> titles;
    auto summaries = vault::open_catalogue(pair, sealed());
    EXPECT_TRUE(summaries) << summaries.error().text();
    for (const auto& s : summaries.value_or(std::vector<vault::ItemSummary>{})) {
      titles.push_back(s.title + (s.agent_allow ? ":shared" : ":not shared"));
    }
    return titles;
  }
  // Every value entry as "{agent} {secret}={opened value}".
  std::vector<std::string> values() const {
    std::vector<std::string> opened;
    for (const vault::SealedValue& entry : sealed().values) {
      auto value = vault::open_value(pair, entry);
      opened.push_back(entry.agent + " " + entry.secret + "=" +
                       (value ? std::string(value->view()) : "(does not open)"));
    }
    return opened;
  }

  const KeeperBox& box;
  vault::AgentKeyPair pair;
};

// The human's approval done in code: the value of `title` sealed for a grant to `agent`.
void seal_grant(const KeeperBox& box, const vault::PublicKey& recipient, const std::string& title,
                const std::string& agent = "ed") {
  auto read = vault::read_vault_file(box.vault_path());
  ASSERT_TRUE(read);
  auto key = vault::unlock_with_password(*read, kOwnerPassword);
  ASSERT_TRUE(key);
  const vault::UnlockedVault unlocked{std::move(*read), std::move(*key)};
  const auto item = vault::find_item_by_title(unlocked, title);
  ASSERT_TRUE(item);
  auto sealed = vault::read_sealed_values(box.vault_path());
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(vault::add_grant_value(*sealed, recipient, *item, agent, platform::unix_now() + 3600));
  ASSERT_TRUE(vault::write_sealed_values(box.vault_path(), std::move(*sealed)));
}

TEST(KeeperSealedKey, WhatIsSealedFollowsEveryChangeOfTheVault) {
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);
  ASSERT_EQ(box.run({"add", "db", "--share"}, "db-1\n").status, 0);
  ASSERT_EQ(box.run({"add", "api"}, "api-1\n").status, 0);
  const RunResult made = box.run({"agent-key", "--print"});
  EXPECT_EQ(made.err.find("warning"), std::string::npos) << made.err;
  const AgentView agent(box, made_key(made));
  EXPECT_EQ(box.run({"list"}).out, "db\tshared\tAPI key\napi\tnot shared\tAPI key\nagent key: sealed\n");
  EXPECT_EQ(agent.catalogue(), (std::vector<std::string>{"db:shared", "api:not shared"}));
  EXPECT_EQ(agent.values(), std::vector<std::string>{});

  // Each command, and what the agent can open after it. A value is sealed only by share
  // --auto-allow, for the title the owner names.
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string err;
    std::vector<std::string> catalogue;
    std::vector<std::string> values;
    std::vector<std::string> auto_allow;
  } steps[] = {
      {{"share", "api", "--auto-allow"}, "", "", {"db:shared", "api:shared"}, {"* api=api-1"}, {"api"}},
      {{"add", "new"}, "new-1\n", "", {"db:shared", "api:shared", "new:not shared"}, {"* api=api-1"}, {"api"}},
      // A changed value ends the standing value sealed from the old one; the owner says it again.
      {{"add", "api", "--replace"},
       "api-2\n",
       "note: no longer handed out without asking: api (kestrune-vault share <title> --auto-allow seals the value "
       "again)\n",
       {"db:shared", "api:shared", "new:not shared"},
       {},
       {"api"}},
      {{"share", "api", "--auto-allow"},
       "",
       "",
       {"db:shared", "api:shared", "new:not shared"},
       {"* api=api-2"},
       {"api"}},
      {{"import", "-", "--replace"},
       "api=api-3\n",
       "note: no longer handed out without asking: api (kestrune-vault share <title> --auto-allow seals the value "
       "again)\n",
       {"db:shared", "api:shared", "new:not shared"},
       {},
       {"api"}},
      {{"unshare", "api"}, "", "", {"db:shared", "api:not shared", "new:not shared"}, {}, {}},
      {{"remove", "new"}, "", "", {"db:shared", "api:not shared"}, {}, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args[0] + " " + step.args[1]);
    const RunResult result = box.run(step.args, step.input);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, step.err);
    EXPECT_EQ(agent.catalogue(), step.catalogue);
    EXPECT_EQ(agent.values(), step.values);
    EXPECT_EQ(policy::load_config(box.vault_path()).auto_allow, step.auto_allow);
  }

  // A grant's value goes with every change of its item: a new value, unsharing, removal.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"add", "db", "--replace"}, {"unshare", "db"}, {"remove", "db"}}) {
    SCOPED_TRACE(args[0]);
    seal_grant(box, agent.pair.public_key, "db");
    ASSERT_EQ(agent.values(), std::vector<std::string>{"ed db=" + std::string(args[0] == "add" ? "db-1" : "db-2")});
    EXPECT_EQ(box.run(args, "db-2\n").status, 0);
    EXPECT_EQ(agent.values(), std::vector<std::string>{});
  }
}

// share --agent: the catalogue carries the list, the values sealed for the grants of every other
// agent go, and the listed agents' values and the standing value stay (the server hands the standing
// value only to the listed agents).
TEST(KeeperSealedKey, ShareWithNamedAgentsEndsTheOtherAgentsSealedValues) {
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);
  ASSERT_EQ(box.run({"add", "db", "--share"}, "db-1\n").status, 0);
  const AgentView agent(box, made_key(box.run({"agent-key", "--print"})));
  ASSERT_EQ(box.run({"share", "db", "--auto-allow"}).status, 0);
  for (const char* name : {"ed", "eve", "bo"}) seal_grant(box, agent.pair.public_key, "db", name);
  ASSERT_EQ(agent.values(), (std::vector<std::string>{"* db=db-1", "ed db=db-1", "eve db=db-1", "bo db=db-1"}));

  const RunResult limited = box.run({"share", "db", "--agent", "ed", "--agent", "bo"});
  EXPECT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(agent.values(), (std::vector<std::string>{"* db=db-1", "ed db=db-1", "bo db=db-1"}));
  auto summaries = vault::open_catalogue(agent.pair, agent.sealed());
  ASSERT_TRUE(summaries) << summaries.error().text();
  ASSERT_EQ(summaries->size(), 1u);
  EXPECT_EQ(summaries->at(0).agent_policy.agents, (std::optional<std::vector<std::string>>{{"ed", "bo"}}));
}

// The sealed-values file can be written by anything running as the owner: an entry planted there
// is never taken as the owner's word when a value is sealed again.
TEST(KeeperSealedKey, APlantedStandingEntryIsNeverSealedAgain) {
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);
  ASSERT_EQ(box.run({"add", "db", "--share"}, "db-1\n").status, 0);
  const AgentView agent(box, made_key(box.run({"agent-key", "--print"})));
  // The agent seals a standing entry of its own for db (anyone can seal to the public key), puts
  // db on auto_allow, and waits for the owner to change db's value or make a new agent key.
  auto summaries = vault::open_catalogue(agent.pair, agent.sealed());
  ASSERT_TRUE(summaries && summaries->size() == 1);
  vault::Item planted;
  planted.id = summaries->front().id;
  planted.title = "db";
  planted.password = "planted";
  auto sealed = agent.sealed();
  ASSERT_TRUE(vault::put_standing_value(sealed, agent.pair.public_key, planted));
  ASSERT_TRUE(vault::write_sealed_values(box.vault_path(), std::move(sealed)));
  policy::AgentConfig config;
  config.auto_allow = {"db"};
  ASSERT_TRUE(policy::save_config(box.vault_path(), config));
  ASSERT_EQ(agent.values(), std::vector<std::string>{"* db=planted"});

  const RunResult replaced = box.run({"add", "db", "--replace"}, "db-2\n");
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(agent.values(), std::vector<std::string>{}) << "db-2 sealed on the planted entry's word";

  seal_grant(box, agent.pair.public_key, "db");
  ASSERT_TRUE(vault::put_standing_value(sealed = agent.sealed(), agent.pair.public_key, planted));
  ASSERT_TRUE(vault::write_sealed_values(box.vault_path(), sealed));
  const RunResult renewed = box.run({"agent-key", "--replace", "--print"});
  EXPECT_EQ(renewed.err,
            "Put this line into the \"env\" of kestrune-mcp in your agent host's configuration (see README).\n"
            "It is shown only this once; kestrune-vault agent-key --replace makes a new one and ends this one.\n"
            "note: new data key: 1 item encrypted again, so an old full-access agent key or an old copy of the vault "
            "opens nothing added or changed from now on (--no-rekey skips this)\n"
            "note: 1 live grant lost its value (sealed to the old key); the agent asks again and you approve again\n"
            "note: no longer handed out without asking: db (kestrune-vault share <title> --auto-allow seals the value "
            "again)\n");
  const AgentView renewed_agent(box, made_key(renewed));
  EXPECT_EQ(renewed_agent.values(), std::vector<std::string>{});
  EXPECT_EQ(renewed_agent.catalogue(), std::vector<std::string>{"db:shared"});
  // The old key opens nothing that is there now.
  EXPECT_FALSE(vault::open_catalogue(agent.pair, agent.sealed()));

  // A full-access key leaves nothing sealed, and says what its holder can do.
  const RunResult full = box.run({"agent-key", "--replace", "--full-access", "--print"});
  EXPECT_EQ(full.status, 0);
  EXPECT_TRUE(full.err.ends_with(
      "warning: this is a full-access agent key: an agent holding it can decrypt the whole vault, shared or not,\n"
      "without asking. Without --full-access the key opens only what you approve.\n"))
      << full.err;
  EXPECT_EQ(agent.sealed(), vault::SealedValues{});
  EXPECT_TRUE(box.run({"list"}).out.ends_with("\nagent key: full access\n"));
}

}  // namespace
}  // namespace kestrune::keeper
