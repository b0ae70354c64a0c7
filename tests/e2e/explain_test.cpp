// "explain" as the person runs it: for a secret name, every check of the server's decision with its
// answer and the outcome the agent would get now, for a shared, an unshared, a category-closed, a
// granted and a cooled-down secret, changing no file (no record, no request, no hand-out counted);
// for a request id, what became of the request.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "policy/config.hpp"
#include "policy/denials.hpp"
#include "policy/grants.hpp"
#include "policy/pending.hpp"
#include "tools_fixture.hpp"
#include "vault_fixtures.hpp"

namespace kestrune {
namespace {

using testing::kPending;
using testing::kTestAgent;
using testing::McpSession;
using testing::request_id_in;
using testing::RunResult;
using testing::test_item;
using testing::ToolsSandbox;

const std::string kAgent(kTestAgent);

// Every file of the folder and its bytes.
std::map<std::string, std::string> folder(const ToolsSandbox& box) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(box.dir().path())) {
    const std::string name = entry.path().filename().string();
    files[name] = box.dir().read(name).value_or("(unreadable)");
  }
  return files;
}

std::string lines_from(const std::string& out, std::size_t first) {
  std::string rest;
  std::size_t start = 0;
  for (std::size_t line = 0; start < out.size(); ++line) {
    const std::size_t end = out.find('\n', start);
    if (line >= first) rest += out.substr(start, end - start + 1);
    start = end + 1;
  }
  return rest;
}

TEST(Explain, EachCheckAndTheOutcomeWithoutChangingAFile) {
  ToolsSandbox box;
  vault::Item limited = test_item("limited", "v6", true);
  limited.agent_policy.agents = std::vector<std::string>{"someone-else"};
  box.write_vault({test_item("open", "v1", true), test_item("hidden", "v2", false),
                   test_item("site", "v3", true, "https://example.com"), test_item("granted", "v4", true),
                   test_item("cooled", "v5", true), limited});
  policy::AgentConfig config;
  config.daily_limit = 20;
  box.write_config(config);
  std::vector<policy::Grant> grants{{"granted", kAgent, platform::unix_now() + 3600, "req-1-1", 1}};
  ASSERT_TRUE(policy::save_grants(box.vault_path(), grants));
  box.write_denial("cooled", 412);
  // One counted call today, so the log exists and the limit is read from it.
  McpSession server = box.serve();
  EXPECT_EQ(server.get_secret("open").code, kPending);
  server.finish();
  const auto before = folder(box);

  const std::string head = "process check: off\ndaily limit: not reached (20 a day)\n";
  const struct {
    std::string name;
    std::string checks;  // after the first line and the two above
  } cases[] = {
      {"open",
       "shared: yes\ncategory API key: open\nallow list: no\ngrant: none\ncooldown: none\n"
       "outcome: pending_confirmation: the agent is told \"confirmation required\", and a request is queued for you "
       "to answer\n"},
      {"hidden",
       "shared: no (the item's flag)\noutcome: denied_record_not_shared: the agent is told \"secret not "
       "found\"\n"},
      {"site",
       "shared: yes\ncategory site password: switched off (allow_site_passwords)\n"
       "outcome: denied_record_not_shared: the agent is told \"secret not found\"\n"},
      {"granted",
       "shared: yes\ncategory API key: open\nallow list: no\ngrant: live, 3600 s left, 1 hand-out left\n"
       "outcome: granted: the agent receives the value\n"},
      {"cooled",
       "shared: yes\ncategory API key: open\nallow list: no\ngrant: none\ncooldown: 412 s left (denied by the "
       "person)\noutcome: denied_by_user: the agent is told \"denied by user, retry in 412s\"\n"},
      {"limited",
       "shared: no (with other agents only: someone-else)\noutcome: denied_record_not_shared: the agent is told "
       "\"secret not found\"\n"},
      {"missing", "item: none titled so in the vault\noutcome: not_found: the agent is told \"secret not found\"\n"},
  };
  for (const auto& c : cases) {
    const RunResult explained = box.run({"explain", c.name});
    EXPECT_EQ(explained.status, 0) << explained.err;
    EXPECT_TRUE(explained.out.starts_with(c.name + " for " + kAgent + ", as get_secret would decide it now"))
        << explained.out;
    // A second or two may pass between the grant's writing and the run.
    std::string got = lines_from(explained.out, 1);
    if (c.name == "granted") got = std::regex_replace(got, std::regex("live, 35\\d\\d s left"), "live, 3600 s left");
    if (c.name == "cooled") got = std::regex_replace(got, std::regex("41\\d(?=s| s)"), "412");
    EXPECT_EQ(got, head + c.checks) << c.name;
  }
  EXPECT_EQ(folder(box), before) << "explain writes nothing";
  EXPECT_EQ(box.audit_summary(), (std::vector<std::string>{"get_secret|open|pending_confirmation"}));

  // --agent: the decision as another agent would get it.
  const RunResult other = box.run({"explain", "granted", "--agent", "someone-else"});
  EXPECT_TRUE(other.out.starts_with("granted for someone-else,")) << other.out;
  EXPECT_NE(other.out.find("\ngrant: none\n"), std::string::npos) << other.out;
  const RunResult named = box.run({"explain", "limited", "--agent", "someone-else"});
  EXPECT_NE(named.out.find("\nshared: yes (with someone-else only)\ncategory API key: open\n"), std::string::npos)
      << named.out;
  EXPECT_EQ(folder(box), before);
}

// With process_check strict, the check is named but not judged: it looks at the host program that
// starts the server, which explain is not started by.
TEST(Explain, TheProcessCheckIsNamedNotJudged) {
  ToolsSandbox box;
  box.write_vault({test_item("open", "v1", true)});
  policy::AgentConfig config;
  config.process_check = "strict";
  config.daily_limit = 0;
  box.write_config(config);
  const RunResult explained = box.run({"explain", "open"});
  EXPECT_NE(explained.out.find("\nprocess check: strict, not judged here: it looks at the host program that starts "
                               "the server\ndaily limit: off (daily_limit 0)\n"),
            std::string::npos)
      << explained.out;
}

// What became of a request: waiting, approved (live, then used up), denied, changed (its id written
// back into the queue naming something else), and one nothing names.
TEST(Explain, WhatBecameOfARequest) {
  ToolsSandbox box;
  box.write_vault({test_item("db", "s3cret", true), test_item("api", "k", true)});
  policy::AgentConfig config;
  config.daily_limit = 0;
  box.write_config(config);
  McpSession server = box.serve();
  const std::string db = request_id_in(server.get_secret("db").message);
  const std::string api = request_id_in(server.get_secret("api").message);
  const std::string lead = "request " + db + ": ";

  RunResult explained = box.run({"explain", db});
  EXPECT_TRUE(explained.out.starts_with(lead + "waiting for your answer: db for " + kAgent + ", made "))
      << explained.out;
  EXPECT_EQ(box.run({"approve", db, "--once"}).status, 0);
  explained = box.run({"explain", db});
  EXPECT_TRUE(std::regex_match(explained.out, std::regex(lead + "approved: db for " + kAgent +
                                                         "; its grant is live, \\d+ s left, 1 hand-out\\(s\\) left\n")))
      << explained.out;
  EXPECT_EQ(server.get_secret("db").text, "s3cret");
  EXPECT_EQ(box.run({"explain", db}).out,
            lead + "approved: db for " + kAgent + "; its grant is used up (its hand-outs were made)\n");

  EXPECT_EQ(box.run({"deny", api}).status, 0);
  explained = box.run({"explain", api});
  EXPECT_TRUE(std::regex_match(explained.out, std::regex("request " + api + ": denied: api for " + kAgent +
                                                         "; its cooldown runs, \\d+ s left\n")))
      << explained.out;
  server.finish();

  // The agent writes the approved id back into the queue, naming another secret.
  ASSERT_TRUE(policy::save_pending(box.vault_path(), {{db, kAgent, "api", 1}}));
  EXPECT_EQ(box.run({"explain", db}).out, lead + "changed: it waits naming api for " + kAgent +
                                              ", but it was answered before (approved: db for " + kAgent +
                                              "); ids are never given twice, so the queue was rewritten: deny it\n");

  const RunResult unknown = box.run({"explain", "req-5-5"});
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err,
            "error: request req-5-5: not in the queue, and no grant or denial names it (never made, refused by the "
            "lease limit, its grant revoked, or its denial replaced by a later one)\n");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(box.run({"explain", "req-5-5", "--agent", "a"}).status, 2);
}

}  // namespace
}  // namespace kestrune
