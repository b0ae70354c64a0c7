// The human's decisions in the audit trail: approve, deny and revoke each leave a record, so the
// audit command shows who was granted what and when; no daily limit counts them.
#include <gtest/gtest.h>

#include "audit/log.hpp"
#include "policy/grants.hpp"
#include "tools_fixture.hpp"
#include "vault_fixtures.hpp"

namespace kestrune::testing {
namespace {

// "{agent}|{tool}|{secret}|{result}" of every record, oldest first.
std::vector<std::string> trail(const ToolsSandbox& box) {
  std::vector<std::string> lines;
  for (const json::Value& r : box.audit_records()) {
    lines.push_back(r.value("agent", "?") + "|" + r.value("tool", "?") + "|" + r.value("secret", "?") + "|" +
                    r.value("result", "?"));
  }
  return lines;
}

TEST(AuditDecisions, ApproveDenyAndRevokeAreRecordedAndNeverCountTowardTheLimit) {
  ToolsSandbox box;
  box.write_vault({test_item("db", "s3cret", true), test_item("api", "k3y", true)});
  policy::AgentConfig config;
  config.daily_limit = 4;
  box.write_config(config);
  const std::string agent(kTestAgent);
  McpSession server = box.serve();

  const std::string db_request = request_id_in(server.get_secret("db").message);
  EXPECT_EQ(box.run({"approve", db_request}).out, "approved: db for " + agent + "\n");
  const std::string api_request = request_id_in(server.get_secret("api").message);
  const RunResult denied = box.run({"deny", api_request});
  EXPECT_EQ(denied.out, "denied: api for " + agent + "\n");
  EXPECT_EQ(denied.err, "");
  EXPECT_EQ(server.get_secret("db"), granted("s3cret"));

  // One record for each grant a revoke ends.
  auto grants = policy::load_grants(box.vault_path());
  ASSERT_EQ(grants.size(), 1u);
  grants.push_back(policy::Grant{"db", "other-agent", grants[0].expires_at, "req-other"});
  ASSERT_TRUE(policy::save_grants(box.vault_path(), grants));
  const RunResult revoked = box.run({"revoke", "db"});
  EXPECT_EQ(revoked.out, "revoked: db for " + agent + "\nrevoked: db for other-agent\n");
  EXPECT_EQ(revoked.status, 0);

  // Three calls so far: the limit of 4 lets a fourth through, whatever the decisions add.
  EXPECT_EQ(server.get_secret("db").code, -32003);
  EXPECT_EQ(server.get_secret("db").code, -32005);
  server.finish();

  EXPECT_EQ(trail(box), (std::vector<std::string>{
                            agent + "|get_secret|db|pending_confirmation",
                            agent + "|approve|db|ok",
                            agent + "|get_secret|api|pending_confirmation",
                            agent + "|deny|api|ok",
                            agent + "|get_secret|db|granted",
                            agent + "|revoke|db|ok",
                            "other-agent|revoke|db|ok",
                            agent + "|get_secret|db|pending_confirmation",
                            agent + "|get_secret|db|rate_limited",
                        }));
}

}  // namespace
}  // namespace kestrune::testing
