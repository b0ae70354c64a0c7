// What an approval grants, as the person chooses it: one hand-out ("approve --once", "watch --ask"
// answering o), a while ("approve --for 10m", at most a day), or the configuration's
// approval_default. A grant for one hand-out gives exactly one value, to whichever call of its
// agent comes first; with a sealed agent key its count is bound to the sealed value, which leaves
// the file with that hand-out, so a grants file rewritten by the agent gives it nothing more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "policy/config.hpp"
#include "policy/grants.hpp"
#include "policy/pending.hpp"
#include "tools_fixture.hpp"
#include "vault/sealed_values.hpp"
#include "vault_fixtures.hpp"

namespace kestrune {
namespace {

using testing::granted;
using testing::kPending;
using testing::kTestAgent;
using testing::McpSession;
using testing::request_id_in;
using testing::RunResult;
using testing::test_item;
using testing::ToolAnswer;
using testing::ToolsSandbox;

const std::string kAgent(kTestAgent);

// A vault with the shared item db and no daily limit; the id of the agent's request for it.
std::string asked_for_db(ToolsSandbox& box, McpSession& server) {
  const ToolAnswer asked = server.get_secret("db");
  EXPECT_EQ(asked.code, kPending) << asked;
  return request_id_in(asked.message);
}

void write_vault_without_limit(ToolsSandbox& box, const std::string& approval_default = {}) {
  box.write_vault({test_item("db", "s3cret", true)});
  policy::AgentConfig config;
  config.daily_limit = 0;
  config.approval_default = approval_default;
  box.write_config(config);
}

// Two servers of the same agent (two sessions of its host): the grant for one hand-out gives one
// value to the first, and the second is queued again, with a new request.
TEST(ApprovalTerms, OnceHandsOutExactlyOneValue) {
  ToolsSandbox box;
  write_vault_without_limit(box);
  McpSession first = box.serve();
  McpSession second = box.serve();
  const std::string id = asked_for_db(box, first);

  const RunResult approved = box.run({"approve", id, "--once"});
  EXPECT_EQ(approved.out, "approved: db for " + kAgent + " (once: one hand-out, within 1 hour)\n");
  EXPECT_EQ(approved.status, 0) << approved.err;
  const RunResult listed = box.run({"grants"});
  EXPECT_TRUE(listed.out.starts_with("db " + kAgent + " expires_in=")) << listed.out;
  EXPECT_TRUE(listed.out.ends_with("s uses_left=1\n")) << listed.out;

  EXPECT_EQ(first.get_secret("db"), granted("s3cret"));
  const ToolAnswer again = second.get_secret("db");
  EXPECT_EQ(again.code, kPending) << again;
  EXPECT_NE(request_id_in(again.message), id);
  EXPECT_EQ(first.get_secret("db").code, kPending);
  first.finish();
  second.finish();
  const auto used = policy::load_grants(box.vault_path());
  ASSERT_EQ(used.size(), 1u);
  EXPECT_EQ(used[0].uses_left, 0u) << "a grant whose last hand-out was made stays, used up";
  EXPECT_TRUE(box.run({"grants"}).out.ends_with("s uses_left=0\n"));
}

// "--for 10m": a grant of any number of hand-outs that ends ten minutes after the approval. The
// clock is moved on by moving the grant's end back: ten minutes later nothing allows the call.
TEST(ApprovalTerms, ForTenMinutesLastsTenMinutes) {
  ToolsSandbox box;
  write_vault_without_limit(box);
  McpSession server = box.serve();
  const std::string id = asked_for_db(box, server);
  const std::uint64_t before = platform::unix_now();
  const RunResult approved = box.run({"approve", id, "--for", "10m"});
  const std::uint64_t after = platform::unix_now();
  EXPECT_EQ(approved.out, "approved: db for " + kAgent + " (10 minutes, any number of hand-outs)\n") << approved.err;
  std::vector<policy::Grant> grants = policy::load_grants(box.vault_path());
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_GE(grants[0].expires_at, before + 600);
  EXPECT_LE(grants[0].expires_at, after + 600);
  EXPECT_FALSE(grants[0].uses_left.has_value());

  EXPECT_EQ(server.get_secret("db"), granted("s3cret"));
  EXPECT_EQ(server.get_secret("db"), granted("s3cret"));
  grants[0].expires_at -= 600;  // ten minutes on
  ASSERT_TRUE(policy::save_grants(box.vault_path(), grants));
  EXPECT_EQ(server.get_secret("db").code, kPending);
  server.finish();
}

// A choice that is not one is refused before anything is asked or written.
TEST(ApprovalTerms, AChoiceThatIsNotOneChangesNothing) {
  ToolsSandbox box;
  write_vault_without_limit(box);
  McpSession server = box.serve();
  const std::string id = asked_for_db(box, server);
  server.finish();
  const std::string usage = "error: --for: a duration is a number and s, m or h (30s, 10m, 2h), at most a day\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--for", "2d"}, usage},
      {{"--for", "86401s"}, usage},
      {{"--for", "0m"}, usage},
      {{"--for", "10"}, usage},
      {{"--for", "-5m"}, usage},
      {{"--for", "10 m"}, usage},
      {{"--once", "--for", "10m"}, "error: approve takes --once or --for, not both\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"approve", id};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult refused = box.run(args);
    EXPECT_EQ(refused.err, c.err) << c.args[1];
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(policy::load_pending(box.vault_path()).size(), 1u);
    EXPECT_TRUE(policy::load_grants(box.vault_path()).empty());
  }
  EXPECT_EQ(box.run({"approve", id, "--for", "1d"}).status, 0) << "a day is the longest";
}

// "watch --ask": y grants approval_default (ttl_secs when it is not set), o one hand-out.
TEST(ApprovalTerms, WatchAnswersYesWithTheDefaultAndOWithOnce) {
  const struct {
    std::string approval_default;
    std::string answer;
    std::uint64_t lifetime;
    std::optional<std::uint64_t> uses;
  } cases[] = {
      {"", "y", 3600, std::nullopt},   {"", "o", 3600, 1},   {"once", "y", 3600, 1},
      {"2h", "y", 7200, std::nullopt}, {"2h", "O", 3600, 1},
  };
  for (const auto& c : cases) {
    ToolsSandbox box;
    write_vault_without_limit(box, c.approval_default);
    McpSession server = box.serve();
    (void)asked_for_db(box, server);
    server.finish();
    const std::uint64_t before = platform::unix_now();
    const RunResult watched =
        testing::run_binary(testing::RunOptions{.args = {"watch", "--ask", "--vault", box.vault_path()},
                                                .env = box.env(),
                                                .stdin_text = c.answer + "\n",
                                                .cwd = box.dir().path()});
    EXPECT_NE(watched.out.find("approved: db for " + kAgent), std::string::npos) << watched.out << watched.err;
    if (!c.approval_default.empty()) {
      EXPECT_NE(box.run({"config"}).out.find("\napproval_default=" + c.approval_default + "\n"), std::string::npos);
    }
    const auto grants = policy::load_grants(box.vault_path());
    ASSERT_EQ(grants.size(), 1u) << c.approval_default << " " << c.answer;
    EXPECT_GE(grants[0].expires_at, before + c.lifetime);
    EXPECT_LE(grants[0].expires_at, platform::unix_now() + c.lifetime);
    EXPECT_EQ(grants[0].uses_left, c.uses) << c.approval_default << " " << c.answer;
  }
}

// An approval_default that is neither "once" nor a duration of at most a day makes the file not
// valid: the defaults apply and config says so, rather than an hour granted where once was meant.
TEST(ApprovalTerms, AnApprovalDefaultThatIsNotOneIsAnInvalidFile) {
  for (const std::string value : {"onse", "2d", "10", "0s"}) {
    ToolsSandbox box;
    box.dir().write("vault.agent-config.json", "{\"approval_default\": \"" + value + "\"}");
    const RunResult shown = box.run({"config"});
    EXPECT_NE(shown.err.find("approval_default \"" + value + "\" is neither \"once\" nor a duration"),
              std::string::npos)
        << shown.err;
    EXPECT_EQ(policy::load_config(box.vault_path()), policy::AgentConfig{});
  }
}

// With a sealed agent key the agent can rewrite the grants file, but not the count sealed with the
// value: raising uses_left, or taking it off, gives it one value all the same, and the sealed value
// leaves the file with it.
TEST(ApprovalTerms, UnderASealedKeyTheCountIsTheSealedValues) {
  for (const bool raise : {true, false}) {
    ToolsSandbox box;
    vault::SecretKey data_key = box.write_vault({test_item("db", "s3cret", true)});
    testing::write_sealed_agent_key(box.vault_path(), data_key, "the agent's key", {});
    policy::AgentConfig config;
    config.daily_limit = 0;
    box.write_config(config);
    box.env().erase("KESTRUNE_PASSWORD");
    box.env()["KESTRUNE_AGENT_KEY"] = "the agent's key";
    McpSession server = box.serve();
    const std::string id = asked_for_db(box, server);

    box.env()["KESTRUNE_PASSWORD"] = std::string(testing::kTestVaultPassword);
    EXPECT_EQ(box.run({"approve", id, "--once"}).status, 0);
    box.env().erase("KESTRUNE_PASSWORD");
    auto sealed = vault::read_sealed_values(box.vault_path());
    ASSERT_TRUE(sealed);
    ASSERT_EQ(sealed->values.size(), 1u);
    EXPECT_EQ(sealed->values[0].uses, 1u);

    // The agent's edit.
    std::vector<policy::Grant> grants = policy::load_grants(box.vault_path());
    ASSERT_EQ(grants.size(), 1u);
    if (raise) {
      grants[0].uses_left = 50;
    } else {
      grants[0].uses_left.reset();
    }
    ASSERT_TRUE(policy::save_grants(box.vault_path(), grants));

    EXPECT_EQ(server.get_secret("db"), granted("s3cret"));
    EXPECT_EQ(server.get_secret("db").code, kPending) << (raise ? "raised" : "taken off");
    // Raised, the grant still looks live and says it holds no value; taken off, it is used up.
    const std::string listed = box.run({"grants"}).out;
    EXPECT_TRUE(listed.ends_with(raise ? "s uses_left=49 (no value: approve again)\n" : "s uses_left=0\n")) << listed;
    server.finish();
    sealed = vault::read_sealed_values(box.vault_path());
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(sealed->values.empty()) << "the sealed value goes with its last hand-out";
  }
}

}  // namespace
}  // namespace kestrune
