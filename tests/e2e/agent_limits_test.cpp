// A secret its owner shares with named agents only (kestrune-vault share NAME --agent A): every
// other agent name is told what it is told of an unshared item, by list_secrets, get_secret and the
// console's "get", whatever grant or allow list it holds; the named agent asks as before. With a
// sealed agent key the list travels in the catalogue, and a request queued for another agent by
// hand seals nothing when the person approves it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/value.hpp"
#include "policy/config.hpp"
#include "policy/grants.hpp"
#include "policy/pending.hpp"
#include "tools_fixture.hpp"
#include "vault/sealed_values.hpp"
#include "vault_fixtures.hpp"

namespace kestrune {
namespace {

using testing::granted;
using testing::kNotFound;
using testing::McpSession;
using testing::refused;
using testing::RunResult;
using testing::test_item;
using testing::ToolsSandbox;

constexpr std::string_view kOther = testing::kTestAgent;  // the agent the item is not shared with
constexpr std::string_view kNamed = "ed";

// Runs `body` with KESTRUNE_AGENT_NAME set to `agent` for every binary the sandbox starts.
template <typename Body>
void as_agent(ToolsSandbox& box, std::string_view agent, Body body) {
  const std::string before = box.env()["KESTRUNE_AGENT_NAME"];
  box.env()["KESTRUNE_AGENT_NAME"] = std::string(agent);
  body();
  box.env()["KESTRUNE_AGENT_NAME"] = before;
}

// Every audit record as "{agent}|{tool}|{secret}|{result}".
std::vector<std::string> trail(const ToolsSandbox& box) {
  std::vector<std::string> lines;
  for (const json::Value& r : box.audit_records()) {
    lines.push_back(r["agent"].get<std::string>() + "|" + r["tool"].get<std::string>() + "|" +
                    r["secret"].get<std::string>() + "|" + r["result"].get<std::string>());
  }
  return lines;
}

// The other agent plays the attacker: it holds a live grant of the secret, and the name is in
// auto_allow and in its KESTRUNE_AGENT_ALLOW. None of it passes the owner's list; the agent named
// in it gets the value, and --any-agent opens it to every agent again.
TEST(AgentLimits, ASecretSharedWithOneAgentIsAnsweredAsUnsharedToEveryOther) {
  ToolsSandbox box;
  box.write_vault({test_item("db", "db-value", true), test_item("deploy", "deploy-s3cret", true)});
  ASSERT_EQ(box.run_owner({"share", "deploy", "--agent", std::string(kNamed)}).out,
            "shared with agent ed only: deploy\n");
  policy::AgentConfig config;
  config.auto_allow = {"deploy"};
  config.daily_limit = 0;
  box.write_config(config);
  box.write_grant("deploy", 3600);
  box.env()["KESTRUNE_AGENT_ALLOW"] = "deploy";

  {
    McpSession server = box.serve();
    EXPECT_EQ(server.listed_names(), std::vector<std::string>{"db"});
    EXPECT_EQ(server.get_secret("deploy"), refused(kNotFound, "secret not found"));
    EXPECT_EQ(server.get_secret("absent"), refused(kNotFound, "secret not found")) << "the same as a missing one";
    EXPECT_EQ(server.finish().status, 0);
  }
  const RunResult got = box.get("deploy");
  EXPECT_EQ(got.status, 4);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "denied: record is not shared with this agent\n");
  EXPECT_EQ(box.list().out, "db\n");
  EXPECT_TRUE(policy::load_pending(box.vault_path()).empty()) << "nothing is queued for the person either";

  as_agent(box, kNamed, [&] {
    McpSession server = box.serve();
    EXPECT_EQ(server.listed_names(), (std::vector<std::string>{"db", "deploy"}));
    EXPECT_EQ(server.get_secret("deploy"), granted("deploy-s3cret"));
    EXPECT_EQ(server.finish().status, 0);
    EXPECT_EQ(box.get("deploy").out, "deploy-s3cret\n");
    EXPECT_EQ(box.list().out, "db\ndeploy\n");
  });

  ASSERT_EQ(box.run_owner({"share", "deploy", "--any-agent"}).out, "shared with every agent: deploy\n");
  EXPECT_EQ(box.get("deploy").out, "deploy-s3cret\n");

  EXPECT_EQ(trail(box), (std::vector<std::string>{
                            "agent-e2e|list_secrets|-|granted",
                            "agent-e2e|get_secret|deploy|denied_record_not_shared",
                            "agent-e2e|get_secret|absent|not_found",
                            "agent-e2e|get_secret|deploy|denied_record_not_shared",
                            "ed|list_secrets|-|granted",
                            "ed|get_secret|deploy|granted",
                            "ed|get_secret|deploy|granted",
                            "agent-e2e|get_secret|deploy|granted",
                        }));
}

// With a sealed agent key the server reads the list from the catalogue the owner sealed. The named
// agent's request is approved and sealed as any other; a request the other agent writes into the
// queue by hand (the server would queue none for it) is refused at approval and seals nothing.
TEST(AgentLimits, ASealedKeysCatalogueCarriesTheListAndApprovalSealsForNoOtherAgent) {
  ToolsSandbox box;
  vault::Item deploy = test_item("deploy", "deploy-s3cret", true);
  deploy.agent_policy.agents = std::vector<std::string>{std::string(kNamed)};
  const vault::SecretKey data_key = box.write_vault({test_item("db", "db-value", true), deploy});
  testing::write_sealed_agent_key(box.vault_path(), data_key, "the agent's own key");
  box.env().erase("KESTRUNE_PASSWORD");
  box.env()["KESTRUNE_AGENT_KEY"] = "the agent's own key";
  const auto as_human = [&](std::vector<std::string> args) {
    box.env()["KESTRUNE_PASSWORD"] = std::string(testing::kTestVaultPassword);
    RunResult result = box.run(std::move(args));
    box.env().erase("KESTRUNE_PASSWORD");
    return result;
  };

  EXPECT_EQ(box.list().out, "db\n");
  EXPECT_EQ(box.get("deploy").status, 4);
  policy::PendingRequest forged{"req-1797-1", std::string(kOther), "deploy", 1797, false};
  ASSERT_TRUE(policy::save_pending(box.vault_path(), {forged}));
  const RunResult approved = as_human({"approve", "req-1797-1"});
  EXPECT_EQ(approved.status, 1);
  EXPECT_EQ(approved.err, "error: deploy is not shared with agent agent-e2e; nothing was approved\n");
  EXPECT_TRUE(policy::load_grants(box.vault_path()).empty());
  const auto sealed = vault::read_sealed_values(box.vault_path());
  ASSERT_TRUE(sealed.has_value());
  EXPECT_TRUE(sealed->values.empty()) << "no value was sealed for the other agent";

  as_agent(box, kNamed, [&] {
    EXPECT_EQ(box.list().out, "db\ndeploy\n");
    const RunResult asked = box.get("deploy");
    ASSERT_EQ(asked.status, 2) << asked.err;
    const std::string id = testing::request_id_in(asked.err.substr(0, asked.err.size() - 1));
    ASSERT_EQ(as_human({"approve", id}).status, 0);
    McpSession server = box.serve();
    EXPECT_EQ(server.get_secret("deploy"), granted("deploy-s3cret"));
    EXPECT_EQ(server.finish().status, 0);
  });
  McpSession server = box.serve();
  EXPECT_EQ(server.get_secret("deploy"), refused(kNotFound, "secret not found"))
      << "the named agent's grant and its sealed value are its own";
  EXPECT_EQ(server.finish().status, 0);
}

}  // namespace
}  // namespace kestrune
