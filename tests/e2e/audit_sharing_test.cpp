// A running server and the "get" command take turns writing the same audit log: the server must
// read what the command wrote rather than what it remembers, and nothing may be lost.
#include <gtest/gtest.h>

#include "tools_fixture.hpp"
#include "vault_fixtures.hpp"

namespace kestrune::testing {
namespace {

TEST(AuditSharing, ServerAndCommandTakingTurnsLoseNoRecordAndTheLimitCountsThemAll) {
  ToolsSandbox box;
  box.write_vault({test_item("db", "s3cret", true)});
  policy::AgentConfig config;
  config.daily_limit = 5;
  config.auto_allow = {"db"};
  box.write_config(config);
  box.env()["KESTRUNE_AGENT_ALLOW"] = "db";

  McpSession server = box.serve();
  for (int turn = 0; turn < 5; ++turn) {
    if (turn % 2 == 0) {
      EXPECT_EQ(server.get_secret("db"), granted("s3cret")) << turn;
    } else {
      const RunResult got = box.get("db");
      EXPECT_EQ(got.status, 0) << got.err;
      EXPECT_EQ(got.out, "s3cret\n");
    }
  }
  const RunResult limited = box.get("db");
  EXPECT_EQ(limited.status, 6);
  EXPECT_EQ(limited.err, "daily limit exceeded (5/5)\n");
  EXPECT_EQ(server.get_secret("db"), refused(-32005, "daily limit exceeded (6/5)"));
  server.finish();

  std::vector<std::string> expected(5, "get_secret|db|granted");
  expected.insert(expected.end(), 2, "get_secret|db|rate_limited");
  EXPECT_EQ(box.audit_summary(), expected);
}

}  // namespace
}  // namespace kestrune::testing
