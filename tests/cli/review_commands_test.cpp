// "pending", "approve", "deny", "grants" run as the user runs them.
#include <gtest/gtest.h>

#include <regex>

#include "platform/clock.hpp"
#include "policy/denials.hpp"
#include "policy/grants.hpp"
#include "policy/pending.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"
#include "text_lines.hpp"
#include "vault/sealed_values.hpp"

namespace kestrune::cli {
namespace {

using testing::RunOptions;
using testing::RunResult;

class ReviewCommands : public ::testing::Test {
 protected:
  // Runs the binary in the folder with the vault given as DIR/v.json after the operands.
  RunResult run(std::vector<std::string> args) const {
    args.push_back("--vault");
    args.push_back(vault());
    RunOptions options;
    options.args = args;
    options.cwd = dir.path();
    return testing::run_binary(options);
  }
  std::string vault() const { return dir.file("v.json"); }
  void queue(const std::vector<policy::PendingRequest>& requests) const {
    ASSERT_TRUE(policy::save_pending(vault(), requests));
  }

  testing::TempDir dir;
};

TEST_F(ReviewCommands, PendingPrintsOneLinePerRequestFromTheVaultsCompanionFile) {
  queue({{"req-1", "a", "S", 1712345678}, {"req-1712345679-2", "agent b", "db ä", 1712345679}});
  ASSERT_TRUE(policy::save_pending(dir.file("vault.json"), {{"req-wrong", "x", "y", 1}}));  // the default vault's
  const RunResult result = run({"pending"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(
      result.out,
      "req-1 a S 1712345678 2024-04-05T19:34:38Z\nreq-1712345679-2 agent b db ä 1712345679 2024-04-05T19:34:39Z\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(ReviewCommands, PendingAndGrantsPrintNothingForMissingOrBrokenFiles) {
  for (const std::string word : {"pending", "grants"}) {
    const RunResult missing = run({word});
    EXPECT_EQ(missing.status, 0) << word;
    EXPECT_EQ(missing.out, "") << word;
  }
  dir.write("v.agent-pending.json", "{broken");
  dir.write("v.agent-grants.json", "[{\"secret\": \"db\"}]");
  for (const std::string word : {"pending", "grants"}) {
    const RunResult broken = run({word});
    EXPECT_EQ(broken.status, 0) << word;
    EXPECT_EQ(broken.out + broken.err, "") << word;
  }
}

TEST_F(ReviewCommands, ApprovePrintsTheSecretAndAgentAndMakesTheGrant) {
  queue({{"req-1", "a", "db", 1}});
  const RunResult result = run({"approve", "req-1"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "approved: db for a\n");
  EXPECT_EQ(policy::load_grants(vault()).size(), 1u);
  EXPECT_EQ(dir.read("v.agent-pending.json"), "[]");
}

TEST_F(ReviewCommands, DenyPrintsTheSecretAndAgentAndMakesTheDenial) {
  queue({{"req-1", "a", "db", 1}});
  const RunResult result = run({"deny", "req-1"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "denied: db for a\n");
  EXPECT_TRUE(policy::cooldown_remaining(vault(), "db", "a").has_value());
}

TEST_F(ReviewCommands, UnknownOrEmptyIdIsAnErrorThatChangesNothing) {
  // The default vault in the working folder, so that no "--vault" takes the operand's place.
  ASSERT_TRUE(policy::save_pending(dir.file("vault.json"), {{"req-1", "a", "db", 1}}));
  const auto before = dir.read("vault.agent-pending.json");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"approve", ""}, "error: request  not found\n"},
      {{"deny", ""}, "error: request  not found\n"},
      {{"approve", "REQ-1"}, "error: request REQ-1 not found\n"},
      {{"deny", "req-2"}, "error: request req-2 not found\n"},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.args = c.args;
    options.cwd = dir.path();
    const RunResult result = testing::run_binary(options);
    EXPECT_EQ(result.status, 1) << c.args[0];
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(dir.read("vault.agent-pending.json"), before);
  EXPECT_FALSE(dir.exists("vault.agent-grants.json"));
  EXPECT_FALSE(dir.exists("vault.agent-denials.json"));
}

TEST_F(ReviewCommands, ApproveBeyondTheLeaseLimitPrintsTheRussianMessage) {
  dir.write("v.agent-config.json", R"({"max_leases_per_secret": 1})");
  ASSERT_TRUE(policy::save_grants(vault(), {{"db", "other", 4000000000, "req-0"}}));
  queue({{"req-1", "a", "db", 1}});
  const RunResult result = run({"approve", "req-1"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "error: лимит аренд на db достигнут (1/1) — отозвите старые\n");
  EXPECT_EQ(dir.read("v.agent-pending.json"), "[]");
}

TEST_F(ReviewCommands, CraftedNamesCannotHideWhatTheHumanIsShown) {
  // An agent name that clears the screen and a secret name that runs right to left.
  const std::string agent = "evil\x1b[2J\rtrusted-agent";
  const std::string secret = "\xe2\x80\xaeyek-dorp\tx";
  const std::string agent_shown = "evil\\x1b[2J\\x0dtrusted-agent";
  const std::string secret_shown = "\\u202eyek-dorp\\x09x";
  queue({{"req-1", agent, secret, 7}, {"req-2", agent, secret, 8}});
  ASSERT_TRUE(policy::save_grants(vault(), {{secret, agent, 0, "r0"}}));
  dir.write("v.agent-config.json",
            "{\"process_check\": \"Strict\", \"allowed_processes\": [\"a\\u0007b\", \"x\\u009bq\"]}");

  EXPECT_EQ(run({"pending"}).out, "req-1 " + agent_shown + " " + secret_shown + " 7 1970-01-01T00:00:07Z\nreq-2 " +
                                      agent_shown + " " + secret_shown + " 8 1970-01-01T00:00:08Z\n");
  EXPECT_EQ(run({"grants"}).out, secret_shown + " " + agent_shown + " expires_in=0s\n");
  EXPECT_EQ(run({"approve", "req-1"}).out, "approved: " + secret_shown + " for " + agent_shown + "\n");
  queue({{"req-2", agent, secret, 8}});  // approving req-1 settled its repeat: ask again
  EXPECT_EQ(run({"deny", "req-2"}).out, "denied: " + secret_shown + " for " + agent_shown + "\n");
  const RunResult config = run({"config"});
  EXPECT_NE(config.out.find("\nprocess_check=Strict\nallowed_processes=a\\x07b,x\\x9bq\n"), std::string::npos)
      << config.out;
}

// Agent names are the agent's to choose: a look-alike ("cl" + Cyrillic a + "ude") and one padded
// to 2,000 bytes (possible by editing the queue) show in every line as the dialogs show them,
// every letter beyond ASCII as \u...., a backslash typed in a name as \x5c, and cut at 64 bytes.
TEST_F(ReviewCommands, LookAlikeAndPaddedAgentNamesShowAsInTheDialogsInEveryLine) {
  const std::string look_alike = "cl\u0430ude";
  const std::string typed_escape = "cl\\u0430ude";  // what the look-alike shows as, typed by hand
  const std::string padded = "pad" + std::string(1997, ' ');
  const std::string look_alike_shown = "cl\\u0430ude";
  const std::string typed_shown = "cl\\x5cu0430ude";
  const std::string padded_shown = "pad" + std::string(61, ' ') + "\u2026(+1936 bytes)";
  queue({{"req-1", look_alike, "db", 7}, {"req-2", padded, "api", 8}, {"req-3", typed_escape, "db", 9}});
  ASSERT_TRUE(policy::save_grants(vault(), {{"old", look_alike, 0, "r0"}, {"old", padded, 0, "r0"}}));

  EXPECT_EQ(run({"pending"}).out, "req-1 " + look_alike_shown + " db 7 1970-01-01T00:00:07Z\nreq-2 " + padded_shown +
                                      " api 8 1970-01-01T00:00:08Z\nreq-3 " + typed_shown +
                                      " db 9 1970-01-01T00:00:09Z\n");
  EXPECT_EQ(run({"grants"}).out,
            "old " + look_alike_shown + " expires_in=0s\nold " + padded_shown + " expires_in=0s\n");
  EXPECT_EQ(run({"approve", "req-1"}).out, "approved: db for " + look_alike_shown + "\n");
  EXPECT_EQ(run({"deny", "req-2"}).out, "denied: api for " + padded_shown + "\n");
  EXPECT_EQ(run({"deny", "req-3"}).out, "denied: db for " + typed_shown + "\n");
  EXPECT_EQ(run({"revoke", "db"}).out, "revoked: db for " + look_alike_shown + "\n");
  std::vector<std::string> audited;
  for (const std::string& line : testing::lines_of(run({"audit"}).out)) audited.push_back(line.substr(21));
  EXPECT_EQ(audited, (std::vector<std::string>{look_alike_shown + " approve db ok", padded_shown + " deny api ok",
                                               typed_shown + " deny db ok", look_alike_shown + " revoke db ok"}));
}

TEST_F(ReviewCommands, GrantsPrintSecondsLeftAndZeroForExpiredOnes) {
  const std::uint64_t now = platform::unix_now();
  ASSERT_TRUE(policy::save_grants(
      vault(), {{"db", "a", now + 100000, "r1"}, {"api", "b", now - 86400, "r2"}, {"x", "c", 0, "r3"}}));
  const RunResult result = run({"grants"});
  EXPECT_EQ(result.status, 0);
  const std::string expected_first_prefix = "db a expires_in=";
  ASSERT_TRUE(result.out.starts_with(expected_first_prefix)) << result.out;
  const std::size_t end = result.out.find("s\n");
  const std::uint64_t left =
      std::stoull(result.out.substr(expected_first_prefix.size(), end - expected_first_prefix.size()));
  EXPECT_LE(left, 100000u);
  EXPECT_GE(left, 99990u);
  EXPECT_EQ(result.out.substr(end + 2), "api b expires_in=0s\nx c expires_in=0s\n");
}

// With a sealed agent key a grant hands out only the value sealed for it. One whose value was
// dropped (a new key, the item changed, removed or unshared) is marked, so that it is never read as
// live beside the grant that approving it again makes; without a sealed key nothing is marked.
TEST_F(ReviewCommands, GrantsWithoutASealedValueAreMarkedWhenTheAgentKeyIsSealed) {
  const std::uint64_t later = platform::unix_now() + 100000;
  ASSERT_TRUE(policy::save_grants(
      vault(),
      {{"db", "a", later, "r1"}, {"db", "a", later + 1, "r2"}, {"db", "b", later, "r3"}, {"api", "a", 1, "r4"}}));
  // Only the entries' labels count here: the value inside is the agent's to open.
  vault::SealedValues sealed;
  sealed.values = {{"a", "db", "id-db", later + 1, "AAAA"},
                   {"*", "db", "id-db", 0, "AAAA"},
                   {"b", "db", "id-other", later - 1, "AAAA"}};
  ASSERT_TRUE(vault::write_sealed_values(vault(), sealed));
  const std::string marked = "(no value: approve again)";

  const struct {
    std::string what;
    std::optional<std::string> key_file;
    std::vector<std::string> marks;  // per live grant, in file order
  } rows[] = {
      {"no agent key", std::nullopt, {"", "", ""}},
      {"a full-access key",
       R"({"salt_b64": "AAAAAAAAAAAAAAAAAAAAAA==", "wrapped_dek": {"nonce_b64": "", "ciphertext_b64": ""}})",
       {"", "", ""}},
      {"a sealed key",
       R"({"kind": "sealed-v1", "salt_b64": "AAAAAAAAAAAAAAAAAAAAAA==", "public_key_b64": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})",
       {" " + marked, "", " " + marked}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.key_file) dir.write("v.agent-key.json", *row.key_file);
    const RunResult result = run({"grants"});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::regex live(R"(expires_in=\d+s)");
    const std::string shown = std::regex_replace(result.out, live, "expires_in=Ns");
    EXPECT_EQ(shown, "db a expires_in=Ns" + row.marks[0] + "\ndb a expires_in=Ns" + row.marks[1] +
                         "\ndb b expires_in=Ns" + row.marks[2] + "\napi a expires_in=Ns\n");
  }
}

}  // namespace
}  // namespace kestrune::cli
