// A running server and the "get" command take turns writing the same audit log: the server must
// read what the command wrote rather than what it remembers, and nothing may be lost.
#include <gtest/gtest.h>

#include <sstream>

#include "audit/log.hpp"
#include "audit_fixtures.hpp"
#include "platform/identity.hpp"
#include "tools_fixture.hpp"
#include "vault_fixtures.hpp"

namespace kestrune::testing {
namespace {

// The server and the "get" command hand out db in turns, the server first: `turns` values in all.
void take_turns_getting_db(McpSession& server, ToolsSandbox& box, int turns) {
  for (int turn = 0; turn < turns; ++turn) {
    if (turn % 2 == 0) {
      EXPECT_EQ(server.get_secret("db"), granted("s3cret")) << turn;
    } else {
      const RunResult got = box.get("db");
      EXPECT_EQ(got.status, 0) << got.err;
      EXPECT_EQ(got.out, "s3cret\n");
    }
  }
}

TEST(AuditSharing, ServerAndCommandTakingTurnsLoseNoRecordAndTheLimitCountsThemAll) {
  ToolsSandbox box;
  box.write_vault({test_item("db", "s3cret", true)});
  policy::AgentConfig config;
  config.daily_limit = 5;
  config.auto_allow = {"db"};
  box.write_config(config);
  box.env()["KESTRUNE_AGENT_ALLOW"] = "db";

  McpSession server = box.serve();
  take_turns_getting_db(server, box, 5);
  const RunResult limited = box.get("db");
  EXPECT_EQ(limited.status, 6);
  EXPECT_EQ(limited.err, "daily limit exceeded (5/5)\n");
  EXPECT_EQ(server.get_secret("db"), refused(-32005, "daily limit exceeded (6/5)"));
  server.finish();

  std::vector<std::string> expected(5, "get_secret|db|granted");
  expected.insert(expected.end(), 2, "get_secret|db|rate_limited");
  EXPECT_EQ(box.audit_summary(), expected);
}

// "{agent} {tool} {secret} {result}" of each line the audit command printed, without its time.
std::vector<std::string> audit_lines_without_time(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);) lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

// An agent host starts the server without USERNAME and COMPUTERNAME and names the vault its own
// way; the person's terminal has both variables and the full path. One trail all the same: nothing
// is moved aside, the audit command shows every call, and the day's limit counts them all.
TEST(AuditSharing, OneTrailWhoeverWritesItAndHoweverTheVaultPathIsSpelled) {
  const auto user = platform::login_user_name();
  const auto computer = platform::computer_name();
  if (!user || !computer) GTEST_SKIP() << "the system names no user or no computer here";
  ToolsSandbox box;
  box.write_vault({test_item("db", "s3cret", true)});
  policy::AgentConfig config;
  config.daily_limit = 4;
  config.auto_allow = {"db"};
  box.write_config(config);
  box.env()["KESTRUNE_AGENT_ALLOW"] = "db";
  box.env()["USERNAME"] = *user;
  box.env()["COMPUTERNAME"] = *computer;

  RunOptions host;
  host.args = {"--vault", "vault.json"};
  host.env = box.env();
  host.env.erase("USERNAME");
  host.env.erase("COMPUTERNAME");
  host.cwd = box.dir().path();
  McpSession server(host);
  take_turns_getting_db(server, box, 4);
  const RunResult limited = box.get("db");
  EXPECT_EQ(limited.err, "daily limit exceeded (4/4)\n");
  EXPECT_EQ(server.get_secret("db"), refused(-32005, "daily limit exceeded (5/4)"));
  server.finish();

  const RunResult audit = box.run({"audit"});
  EXPECT_EQ(audit.err, "") << "no log was moved aside";
  EXPECT_EQ(audit.status, 0);
  std::vector<std::string> expected(4, std::string(kTestAgent) + " get_secret db granted");
  expected.insert(expected.end(), 2, std::string(kTestAgent) + " get_secret db rate_limited");
  EXPECT_EQ(audit_lines_without_time(audit.out), expected);
  EXPECT_TRUE(audit::moved_aside_logs(box.vault_path()).empty());
}

// Over a full log, another agent's refused calls and a flood of list_secrets cannot push out the
// records that make up ed's count: ed, at its limit since the morning, stays refused.
TEST(AuditSharing, AnotherAgentsFloodOverAFullLogLeavesAnAgentsCountStanding) {
  ToolsSandbox box;
  box.write_vault({test_item("db", "s3cret", true)});
  policy::AgentConfig config;
  config.daily_limit = 3;
  config.auto_allow = {"db"};
  box.write_config(config);
  box.env()["KESTRUNE_AGENT_ALLOW"] = "db";

  ASSERT_TRUE(audit::write_audit(box.vault_path(), full_log_with_agent_at_limit("ed", "ev")));

  box.env()["KESTRUNE_AGENT_NAME"] = "ev";
  McpSession ev = box.serve();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ev.get_secret("db").code, -32005) << i;  // ev is far past its own limit
    EXPECT_EQ(ev.listed_names(), std::vector<std::string>{"db"});
  }
  ev.finish();

  box.env()["KESTRUNE_AGENT_NAME"] = "ed";
  const RunResult ed = box.get("db");
  EXPECT_EQ(ed.err, "daily limit exceeded (3/3)\n");
  EXPECT_EQ(ed.status, 6);
  EXPECT_EQ(ed.out, "");
}

}  // namespace
}  // namespace kestrune::testing
