// The agent's two tools in vault mode, through a running server and the human's console commands:
// the approval cycle, the order of the checks, what an unshared item looks like to the agent, the
// shared-name list, and the audit record each answer leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "platform/files.hpp"
#include "policy/pending.hpp"
#include "test_os.hpp"
#include "tools_fixture.hpp"
#include "vault_fixtures.hpp"

namespace kestrune {
namespace {

using testing::granted;
using testing::kDenied;
using testing::kNotFound;
using testing::kPending;
using testing::kProcessDenied;
using testing::kRateLimited;
using testing::McpSession;
using testing::refused;
using testing::request_id_in;
using testing::RunResult;
using testing::test_item;
using testing::ToolAnswer;
using testing::ToolsSandbox;

std::string confirmation(const std::string& id) { return "confirmation required: request " + id; }

// The seconds in "denied by user, retry in {s}s", or -1 when the message has another form.
long long retry_seconds(const std::string& message) {
  static const std::regex kForm(R"(denied by user, retry in (\d+)s)");
  std::smatch match;
  return std::regex_match(message, match, kForm) ? std::stoll(match[1]) : -1;
}

// The ids in the pending queue, in order.
std::vector<std::string> queued_ids(const ToolsSandbox& box) {
  std::vector<std::string> ids;
  for (const auto& request : policy::load_pending(box.vault_path())) ids.push_back(request.id);
  return ids;
}

std::string audit(const std::string& secret, const std::string& result) {
  return "get_secret|" + secret + "|" + result;
}

TEST(GetSecretTool, ApprovalCycleFromRequestToGrantToDenialAndBack) {
  ToolsSandbox box;
  box.write_vault({test_item("db", "s3cret", true)});
  McpSession server = box.serve();

  const ToolAnswer asked = server.get_secret("db");
  const std::string first_id = request_id_in(asked.message);
  EXPECT_EQ(asked, refused(kPending, confirmation(first_id)));
  EXPECT_TRUE(std::regex_match(first_id, std::regex(R"(req-\d+-1)"))) << first_id;
  // Asking again before the human answers names the waiting request and queues nothing.
  EXPECT_EQ(server.get_secret("db"), refused(kPending, confirmation(first_id)));
  EXPECT_EQ(server.get_secret("db"), refused(kPending, confirmation(first_id)));

  const RunResult pending = box.run({"pending"});
  EXPECT_TRUE(std::regex_match(
      pending.out, std::regex(first_id + " agent-e2e db \\d+ \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n")))
      << pending.out;
  EXPECT_EQ(pending.status, 0);
  const RunResult approved = box.run({"approve", first_id});
  EXPECT_EQ(approved.out, "approved: db for agent-e2e\n");
  EXPECT_EQ(approved.err, "");
  EXPECT_EQ(approved.status, 0);
  EXPECT_EQ(queued_ids(box), std::vector<std::string>{});

  // The grant is looked at, not used up.
  EXPECT_EQ(server.get_secret("db"), granted("s3cret"));
  EXPECT_EQ(server.get_secret("db"), granted("s3cret"));

  box.write_grant("db", 0);  // the grant ends this very second, so it is over
  const ToolAnswer asked_again = server.get_secret("db");
  const std::string expired_id = request_id_in(asked_again.message);
  EXPECT_EQ(asked_again, refused(kPending, confirmation(expired_id)));
  EXPECT_NE(expired_id, first_id) << "an id is never given twice";
  EXPECT_EQ(queued_ids(box), (std::vector<std::string>{expired_id}));

  const RunResult denied = box.run({"deny", expired_id});
  EXPECT_EQ(denied.out, "denied: db for agent-e2e\n");
  EXPECT_EQ(denied.status, 0);
  const ToolAnswer cooling = server.get_secret("db");
  EXPECT_EQ(cooling.code, kDenied) << cooling;
  // The default cooldown is 600 s; a slow run may have used a few of them.
  EXPECT_LE(retry_seconds(cooling.message), 600) << cooling;
  EXPECT_GE(retry_seconds(cooling.message), 590) << cooling;
  EXPECT_EQ(queued_ids(box), std::vector<std::string>{}) << "a denied call queued a request";

  box.write_denial("db", 0);  // the cooldown has run out
  const ToolAnswer after_cooldown = server.get_secret("db");
  const std::string cooled_id = request_id_in(after_cooldown.message);
  EXPECT_EQ(after_cooldown, refused(kPending, confirmation(cooled_id)));
  EXPECT_EQ(queued_ids(box), (std::vector<std::string>{cooled_id}));

  const RunResult end = server.finish();
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(box.audit_summary(),
            (std::vector<std::string>{audit("db", "pending_confirmation"), audit("db", "pending_confirmation"),
                                      audit("db", "pending_confirmation"), "approve|db|ok", audit("db", "granted"),
                                      audit("db", "granted"), audit("db", "pending_confirmation"), "deny|db|ok",
                                      audit("db", "denied_by_user"), audit("db", "pending_confirmation")}));
}

TEST(GetSecretTool, AnUnsharedItemOrAClosedCategoryAnswersExactlyLikeAMissingOne) {
  ToolsSandbox box;
  box.write_vault({
      test_item("key", "k", true),
      test_item("hidden", "h", false),
      test_item("site", "s", true, "https://example.com"),
      test_item("noted", "n", true, "", "a note"),
  });
  policy::AgentConfig config;
  config.daily_limit = 0;  // spares a key derivation per call
  config.allow_notes = false;
  config.auto_allow = {"key", "hidden", "site", "noted"};  // the item's own rules come first
  box.write_config(config);
  McpSession server = box.serve();

  struct Case {
    std::string name;
    std::string audited;  // the result the audit log must name
  };
  const std::vector<Case> refusals = {
      {"missing", "not_found"},
      {"hidden", "denied_record_not_shared"},
      {"site", "denied_record_not_shared"},
      {"noted", "denied_record_not_shared"},
      {"", "not_found"},
  };
  std::vector<std::string> expected_audit;
  std::int64_t id = 0;
  for (const Case& c : refusals) {
    const ToolAnswer answer = server.get_secret(c.name);
    ++id;
    // The whole line: nothing but the id tells one refusal from another.
    EXPECT_EQ(answer.line, "{\"error\":{\"code\":" + std::to_string(kNotFound) +
                               ",\"message\":\"secret not found\"},\"id\":" + std::to_string(id) +
                               ",\"jsonrpc\":\"2.0\"}")
        << "name [" << c.name << "]";
    expected_audit.push_back(audit(c.name, c.audited));
  }
  EXPECT_EQ(server.get_secret("key"), granted("k"));
  expected_audit.push_back(audit("key", "granted"));
  EXPECT_EQ(box.audit_summary(), expected_audit);
}

TEST(GetSecretTool, DailyLimitComesBeforeEverythingButTheProcessCheckAndCountsRefusals) {
  ToolsSandbox box;
  box.write_vault({test_item("key", "k", true)});
  policy::AgentConfig config;
  config.daily_limit = 1;
  config.auto_allow = {"key"};
  box.write_config(config);
  McpSession server = box.serve();

  EXPECT_EQ(server.get_secret("key"), granted("k"));
  // list_secrets records are not counted.
  EXPECT_EQ(server.listed_names(), std::vector<std::string>{"key"});
  // Even an auto-allowed name is refused once the limit is reached.
  EXPECT_EQ(server.get_secret("key"), refused(kRateLimited, "daily limit exceeded (1/1)"));

  // The process check answers first, for any name, limit or not.
  config.process_check = "strict";
  box.write_config(config);
  const std::string parent = testing::test_executable_name();
  ASSERT_FALSE(parent.empty());
  EXPECT_EQ(server.get_secret("no-such-name"), refused(kProcessDenied, "process not allowed: " + parent));
  EXPECT_EQ(server.get_secret("key"), refused(kProcessDenied, "process not allowed: " + parent));

  // The refused calls were recorded and are counted.
  config.process_check = "off";
  box.write_config(config);
  EXPECT_EQ(server.get_secret("no-such-name"), refused(kRateLimited, "daily limit exceeded (4/1)"));

  // Raising the limit lets the same server hand the value out again, without a restart.
  config.daily_limit = 0;
  box.write_config(config);
  EXPECT_EQ(server.get_secret("key"), granted("k"));

  EXPECT_EQ(box.audit_summary(),
            (std::vector<std::string>{audit("key", "granted"), "list_secrets|-|granted", audit("key", "rate_limited"),
                                      audit("no-such-name", "process_denied"), audit("key", "process_denied"),
                                      audit("no-such-name", "rate_limited"), audit("key", "granted")}));
}

TEST(GetSecretTool, AGrantWinsOverARunningDenialInToolAndGet) {
  ToolsSandbox box;
  box.write_vault({test_item("db", "s3cret", true)});
  box.write_grant("db", 1000);
  box.write_denial("db", 1000);
  McpSession server = box.serve();
  EXPECT_EQ(server.get_secret("db"), granted("s3cret"));
  const RunResult got = box.get("db");
  EXPECT_EQ(got.out, "s3cret\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(box.audit_summary(), (std::vector<std::string>{audit("db", "granted"), audit("db", "granted")}));
}

TEST(ListSecretsTool, ListsSharedTitlesOfOpenCategoriesInByteOrderAndSeesConfigChangesAtOnce) {
  ToolsSandbox box;
  vault::Item second_a = test_item("a", "a2", true);
  second_a.id = "id-a-2";
  box.write_vault({
      test_item("b", "1", true),
      test_item("B", "2", true),
      test_item("abc", "3", true),
      test_item("a", "4", true),
      test_item("hidden", "5", false),
      test_item("site", "6", true, "https://example.com"),
      test_item("A", "7", true),
      second_a,
      test_item("ab", "8", true),
  });
  McpSession server = box.serve();

  const ToolAnswer first = server.list_secrets();
  EXPECT_EQ(first.line,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":"
            "\"{\\\"secrets\\\":[\\\"A\\\",\\\"B\\\",\\\"a\\\",\\\"a\\\",\\\"ab\\\",\\\"abc\\\",\\\"b\\\"]}\","
            "\"type\":\"text\"}]}}");

  policy::AgentConfig config;
  config.allow_site_passwords = true;
  box.write_config(config);
  EXPECT_EQ(server.listed_names(), (std::vector<std::string>{"A", "B", "a", "a", "ab", "abc", "b", "site"}));

  config.allow_api_keys = false;
  box.write_config(config);
  EXPECT_EQ(server.listed_names(), std::vector<std::string>{"site"});
  // Arguments are ignored.
  EXPECT_EQ(
      server
          .call("{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"method\":\"tools/call\",\"params\":{\"name\":\"list_secrets\","
                "\"arguments\":{\"filter\":\"A\"}}}")
          .text,
      "{\"secrets\":[\"site\"]}");

  const RunResult listed = box.list();
  EXPECT_EQ(listed.out, "site\n");
  EXPECT_EQ(listed.status, 0);

  config.allow_site_passwords = false;
  box.write_config(config);
  EXPECT_EQ(server.list_secrets(), granted("{\"secrets\":[]}"));
  EXPECT_EQ(box.list().out, "");
  EXPECT_EQ(box.audit_summary(), std::vector<std::string>(5, "list_secrets|-|granted")) << "list wrote a record";
}

// The list is written straight from the names; names that need escapes come out as the JSON
// writer writes them.
TEST(ListSecretsTool, TitlesThatNeedEscapesAreListedAsTheJsonWriterWritesThem) {
  ToolsSandbox box;
  const std::vector<std::string> titles{"plain", "quo\"te", "back\\slash", "tab\there", "caf\xc3\xa9", "ctrl\x01"};
  std::vector<vault::Item> items;
  for (const std::string& title : titles) items.push_back(test_item(title, "v", true));
  box.write_vault(items);
  McpSession server = box.serve();
  std::vector<std::string> sorted = titles;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(server.list_secrets(), granted(json::write_compact(json::Value{{"secrets", sorted}})));
}

TEST(GetSecretTool, NoValueLeavesWithoutItsAuditRecordButRefusalsAreStillAnswered) {
  ToolsSandbox box;
  box.write_vault_handing_out("key", "k-value");
  // A folder where the log should be: every audit write fails, and the folder is left alone.
  std::filesystem::create_directory(box.dir().file("vault.agents-audit.enc"));
  const std::string reason = "audit log cannot be written: " + platform::os_error_text(testing::kFolderInTheWayError);

  McpSession server = box.serve();
  const ToolAnswer answer = server.get_secret("key");
  EXPECT_EQ(answer, refused(-32603, reason));
  EXPECT_EQ(answer.line.find("k-value"), std::string::npos) << answer.line;
  EXPECT_EQ(server.get_secret("missing"), refused(kNotFound, "secret not found"));
  server.finish();

  const RunResult get = box.get("key");
  EXPECT_EQ(get.out, "");
  EXPECT_EQ(get.err, "error: " + reason + "\n");
  EXPECT_EQ(get.status, 1);
  EXPECT_EQ(box.get("missing").status, 3);
  EXPECT_TRUE(std::filesystem::is_directory(box.dir().file("vault.agents-audit.enc")));
}

TEST(GetSecretTool, AValueWithLineBreaksComesBackEscapedOnOneResponseLine) {
  ToolsSandbox box;
  box.write_vault({test_item("multi", "line1\nline2\r\n\"quoted\"\t\x01", true), test_item("empty", "", true)});
  box.env()["KESTRUNE_AGENT_ALLOW"] = " multi , empty,";
  policy::AgentConfig config;
  config.daily_limit = 0;  // spares a key derivation per call
  box.write_config(config);
  McpSession server = box.serve();
  const ToolAnswer answer = server.get_secret("multi");
  EXPECT_EQ(answer.line,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":"
            "\"line1\\nline2\\r\\n\\\"quoted\\\"\\t\\u0001\",\"type\":\"text\"}]}}");
  EXPECT_EQ(answer, granted("line1\nline2\r\n\"quoted\"\t\x01"));
  // The next answer is the next line: nothing of the value spilled over.
  EXPECT_EQ(server.get_secret("empty"), granted(""));
}

}  // namespace
}  // namespace kestrune
