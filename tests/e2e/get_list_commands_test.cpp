// The human's "get" and "list" commands in vault mode, the server's start-up failure, and the
// walk-through with the vault that "init-test" writes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "audit/log.hpp"
#include "policy/pending.hpp"
#include "tools_fixture.hpp"
#include "vault_fixtures.hpp"

namespace kestrune {
namespace {

using testing::RunOptions;
using testing::RunResult;
using testing::test_item;
using testing::ToolsSandbox;

using testing::no_key_error;

constexpr std::string_view kNoSecret = "KESTRUNE_PASSWORD / KESTRUNE_AGENT_KEY are not set";
constexpr std::string_view kPasswordFails =
    "KESTRUNE_PASSWORD does not open this vault and KESTRUNE_AGENT_KEY is not set";

std::string audit(const std::string& secret, const std::string& result) {
  return "get_secret|" + secret + "|" + result;
}

// Runs in `folder` for its lifetime: the audit key is bound to the vault path as the binary got it,
// so a run with the default relative path is read back from the same folder.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) : saved_(std::filesystem::current_path()) {
    std::error_code error;
    std::filesystem::current_path(std::u8string(folder.begin(), folder.end()), error);
    if (error) ADD_FAILURE() << "chdir: " << error.message();
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  ~InFolder() {
    std::error_code error;
    std::filesystem::current_path(saved_, error);
    if (error) ADD_FAILURE() << "chdir back: " << error.message();
  }

 private:
  std::filesystem::path saved_;
};

TEST(GetCommand, ReportsEachOutcomeWithItsMessageAndExitStatus) {
  ToolsSandbox box;
  box.write_vault({
      test_item("key", "key-value", true),
      test_item("hidden", "h", false),
      test_item("site", "s", true, "https://example.com"),
      test_item("granted", "granted-value", true),
      test_item("cooling", "c", true),
  });
  box.write_grants({"hidden", "granted"}, 1000);  // a grant does not share an unshared item
  box.write_denial("cooling", 1000);
  const std::string parent = testing::test_executable_name();

  struct Case {
    std::string name;
    std::function<void(policy::AgentConfig&)> configure;  // applied to the defaults before the run
    std::string out;
    std::string err;  // "{id}" stands for the queued request's id, "{s}" for the cooldown's seconds
    int status;
    std::string audited;
  };
  // Without a limit the log is not read before the decision, which spares a key derivation.
  const auto unlimited = [](policy::AgentConfig& c) { c.daily_limit = 0; };
  const std::vector<Case> cases = {
      {"key", unlimited, "", "confirmation required: request {id}\n", 2, "pending_confirmation"},
      {"missing", unlimited, "", "not found\n", 3, "not_found"},
      {"hidden", unlimited, "", "denied: record is not shared with agents\n", 4, "denied_record_not_shared"},
      {"cooling", unlimited, "", "denied by user, retry in {s}s\n", 5, "denied_by_user"},
      {"site", unlimited, "", "denied: category is not allowed for agents\n", 8, "category_denied"},
      {"granted", unlimited, "granted-value\n", "", 0, "granted"},
      // Six records of this agent today, refusals included, so a limit of 6 is reached.
      {"granted", [](policy::AgentConfig& c) { c.daily_limit = 6; }, "", "daily limit exceeded (6/6)\n", 6,
       "rate_limited"},
      // The process check comes before the limit.
      {"missing",
       [](policy::AgentConfig& c) {
         c.daily_limit = 1;
         c.process_check = "strict";
       },
       "", "process not allowed: " + parent + "\n", 7, "process_denied"},
  };
  std::vector<std::string> expected_audit;
  for (const Case& c : cases) {
    SCOPED_TRACE("get [" + c.name + "]: " + c.err);
    policy::AgentConfig config;
    c.configure(config);
    box.write_config(config);
    const std::size_t queued_before = policy::load_pending(box.vault_path()).size();
    const RunResult run = box.get(c.name);
    std::string err = c.err;
    if (const auto at = err.find("{id}"); at != std::string::npos) {
      const auto queued = policy::load_pending(box.vault_path());
      ASSERT_EQ(queued.size(), queued_before + 1);
      EXPECT_EQ(queued.back().secret, c.name);
      EXPECT_EQ(queued.back().agent, "agent-e2e");
      err.replace(at, 4, queued.back().id);
    } else {
      EXPECT_EQ(policy::load_pending(box.vault_path()).size(), queued_before);
    }
    if (const auto at = err.find("{s}"); at != std::string::npos) {
      std::smatch seconds;
      ASSERT_TRUE(std::regex_search(run.err, seconds, std::regex(R"(retry in (\d+)s)"))) << run.err;
      EXPECT_LE(std::stoi(seconds[1]), 1000);
      EXPECT_GE(std::stoi(seconds[1]), 900);  // slack for a loaded machine; the default would be 600
      err.replace(at, 3, seconds[1]);
    }
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.status, c.status);
    expected_audit.push_back(audit(c.name, c.audited));
  }
  EXPECT_EQ(box.audit_summary(), expected_audit);
}

TEST(GetCommand, WithoutANameIsNotFoundAndAuditsAnEmptySecret) {
  ToolsSandbox box;
  box.write_vault({test_item("key", "k", true)});
  const RunResult run =
      testing::run_binary(RunOptions{.args = {"get"}, .env = box.env(), .stdin_text = {}, .cwd = box.dir().path()});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "not found\n");
  EXPECT_EQ(run.status, 3);
  InFolder here(box.dir().path());
  const auto records = audit::load_audit("vault.json");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["secret"], "");
  EXPECT_EQ(records[0]["result"], "not_found");
  EXPECT_EQ(records[0]["tool"], "get_secret");
}

// Unlike the get_secret tool, "get" with a vault counts only KESTRUNE_AGENT_ALLOW, and a name on it
// is handed out before the category is asked; the configuration's auto_allow is not consulted.
TEST(GetCommand, OnlyTheEnvironmentAllowListSkipsConfirmationAndCategory) {
  ToolsSandbox box;
  box.write_vault({test_item("site", "site-value", true, "https://example.com")});
  policy::AgentConfig base;
  base.daily_limit = 0;  // spares a key derivation per run

  struct Case {
    const char* what;
    std::optional<std::string> env_allow;
    std::vector<std::string> auto_allow;
    bool allow_site_passwords;
    std::string out;
    std::string err_prefix;
    int status;
  };
  const std::vector<Case> cases = {
      {"env list, category off", " other , site ,", {}, false, "site-value\n", "", 0},
      {"env list, category on", " other , site ,", {}, true, "site-value\n", "", 0},
      {"auto_allow only, category off", std::nullopt, {"site"}, false, "",
       "denied: category is not allowed for agents\n", 8},
      {"auto_allow only, category on", std::nullopt, {"site"}, true, "", "confirmation required: request req-", 2},
      {"no list, category on", std::nullopt, {}, true, "", "confirmation required: request req-", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.env_allow) {
      box.env()["KESTRUNE_AGENT_ALLOW"] = *c.env_allow;
    } else {
      box.env().erase("KESTRUNE_AGENT_ALLOW");
    }
    policy::AgentConfig config = base;
    config.auto_allow = c.auto_allow;
    config.allow_site_passwords = c.allow_site_passwords;
    box.write_config(config);
    const RunResult run = box.get("site");
    EXPECT_EQ(run.out, c.out);
    if (c.err_prefix.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_TRUE(run.err.starts_with(c.err_prefix)) << run.err;
    }
    EXPECT_EQ(run.status, c.status);
  }
}

TEST(ListCommand, PrintsSharedTitlesSortedAndWithGetFailsWithoutAnyKey) {
  ToolsSandbox box;
  box.write_vault({test_item("b", "1", true), test_item("B", "2", true), test_item("hidden", "3", false),
                   test_item("a", "4", true), test_item("A", "5", true), test_item("site", "6", true, "https://x.io")});
  const RunResult listed = box.list();
  EXPECT_EQ(listed.out, "A\nB\na\nb\n");
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.status, 0);
  EXPECT_FALSE(box.dir().exists("vault.agents-audit.enc")) << "list wrote an audit record";

  box.env().erase("KESTRUNE_PASSWORD");
  const RunResult locked = box.list();
  EXPECT_EQ(locked.out, "");
  EXPECT_EQ(locked.err, no_key_error(kNoSecret, box.vault_path()));
  EXPECT_EQ(locked.status, 1);
  // "get" stops the same way, before any check, and leaves no record.
  const RunResult get_locked = box.get("a");
  EXPECT_EQ(get_locked.out, "");
  EXPECT_EQ(get_locked.err, no_key_error(kNoSecret, box.vault_path()));
  EXPECT_EQ(get_locked.status, 1);
  EXPECT_FALSE(box.dir().exists("vault.agents-audit.enc"));
}

// The state letter of a process in /proc ('Z' once it has exited and waits to be reaped).
TEST(ServeStartUp, AVaultThatCannotBeOpenedEndsTheServerBeforeItReadsInput) {
  ToolsSandbox box;
  box.write_vault({test_item("key", "k", true)});

  struct Case {
    const char* what;
    testing::Environment env;  // besides PATH
    std::string vault;         // the --vault operand
    std::string err;           // exact, or a prefix when it ends in "..."
  };
  const std::string vault = box.vault_path();
  const std::vector<Case> cases = {
      {"no password, no agent key", {}, vault, no_key_error(kNoSecret, vault)},
      {"wrong password, no agent key", {{"KESTRUNE_PASSWORD", "wrong"}}, vault, no_key_error(kPasswordFails, vault)},
      {"agent key without its file",
       {{"KESTRUNE_AGENT_KEY", "k"}},
       vault,
       "error: agent key is not created (create it in KestRune)\n"},
      {"missing vault file",
       {{"KESTRUNE_PASSWORD", std::string(testing::kTestVaultPassword)}},
       box.dir().file("absent.json"),
       "error: read vault: ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RunningProcess server(
        RunOptions{.args = {"--vault", c.vault}, .env = c.env, .stdin_text = {}, .cwd = box.dir().path()});
    server.send_line("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}");
    // Standard input stays open: a server that waited for it would not end here.
    EXPECT_EQ(server.read_line(std::chrono::seconds(60)), std::nullopt);
    // Its output is closed; give the exit a moment to complete (bounded, not a speed check).
    EXPECT_TRUE(server.exited_within(std::chrono::seconds(10))) << "the server is still running with its input open";
    const RunResult end = server.finish();
    EXPECT_EQ(end.out, "");
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(end.err.starts_with(c.err.substr(0, c.err.size() - 3))) << end.err;
      EXPECT_TRUE(end.err.ends_with(" (os error 2)\n")) << end.err;
    } else {
      EXPECT_EQ(end.err, c.err);
    }
    EXPECT_EQ(end.status, 1);
  }
  EXPECT_FALSE(box.dir().exists("vault.agents-audit.enc"));
}

// Each file in `folder` with its bytes, by name.
std::map<std::string, std::string> folder_contents(const testing::TempDir& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    files[name] = folder.read(name).value_or("(not a readable file)");
  }
  return files;
}

// A mistyped --vault or a wrong password once left the audit log's key file behind, in whatever
// folder the path named: its key was derived and kept before the vault was opened. A start that
// ends with an error now leaves the folder exactly as it found it, whether a log is there or not.
TEST(FailedStart, TheServerAndGetLeaveTheFolderAsTheyFoundIt) {
  ToolsSandbox box;
  box.write_vault({test_item("key", "k", true)});
  struct Case {
    const char* what;
    std::vector<std::string> args;  // besides --vault
    std::string vault;
    testing::Environment env;
  };
  const std::string password(testing::kTestVaultPassword);
  const std::vector<Case> cases = {
      {"server, no vault at the path", {}, box.dir().file("typo.json"), {{"KESTRUNE_PASSWORD", password}}},
      {"server, wrong password", {}, box.vault_path(), {{"KESTRUNE_PASSWORD", "wrong"}}},
      {"get, no vault at the path", {"get", "key"}, box.dir().file("typo.json"), {{"KESTRUNE_PASSWORD", password}}},
      {"get, wrong password", {"get", "key"}, box.vault_path(), {{"KESTRUNE_PASSWORD", "wrong"}}},
  };
  for (const bool with_log : {false, true}) {
    if (with_log) ASSERT_EQ(box.get("key").status, 2);  // a log and its kept key are there now
    const auto before = folder_contents(box.dir());
    ASSERT_EQ(before.contains("vault.agents-audit.key"), with_log);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (with_log ? ", a log there" : ", no log yet"));
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"--vault", c.vault});
      const RunResult run =
          testing::run_binary(RunOptions{.args = args, .env = c.env, .stdin_text = "", .cwd = box.dir().path()});
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_TRUE(run.err.starts_with("error: ")) << run.err;
      EXPECT_EQ(folder_contents(box.dir()), before);
    }
  }
}

// A name padded with spaces (or longer than a person reads at a glance) would make the request
// the human approves read as another one: whatever acts as the agent refuses to start with it,
// before anything is read or written.
TEST(ServeStartUp, AnAgentNameLongerThan64BytesStopsTheServerGetAndRunBeforeAnything) {
  ToolsSandbox box;
  box.write_vault_handing_out("db", "s3cret");
  std::string cyrillic_a_times_32;
  for (int i = 0; i < 32; ++i) cyrillic_a_times_32 += "\xd0\xb0";
  const std::string too_long[] = {
      std::string(65, 'a'), cyrillic_a_times_32 + "a",
      "x" + std::string(2360, ' ') + "master password to approve GITHUB_TOKEN for my-editor"};
  const auto before = folder_contents(box.dir());
  for (const std::string& name : too_long) {
    SCOPED_TRACE(name.size());
    box.env()["KESTRUNE_AGENT_NAME"] = name;
    const RunResult served =
        testing::run_binary(RunOptions{.args = {"--vault", box.vault_path()},
                                       .env = box.env(),
                                       .stdin_text = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n",
                                       .cwd = box.dir().path()});
    for (const RunResult& run : {served, box.get("db"), box.run({"run", "--env", "V=db", "--", "no-such-program"})}) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "error: KESTRUNE_AGENT_NAME is longer than 64 bytes\n");
      EXPECT_EQ(run.status, 2);
    }
  }
  EXPECT_EQ(folder_contents(box.dir()), before) << "something was written";

  // 64 bytes, in letters of two bytes each, is a name like any other.
  box.env()["KESTRUNE_AGENT_NAME"] = cyrillic_a_times_32;
  const RunResult got = box.get("db");
  EXPECT_EQ(got.out, "s3cret\n") << got.err;
  EXPECT_EQ(got.status, 0);
}

TEST(InitTestVault, WalkThroughFromRefusalToApprovedValue) {
  testing::TempDir dir;
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--vault", "test-vault.json"});
    return testing::run_binary(
        RunOptions{.args = args, .env = {{"KESTRUNE_PASSWORD", "test-pass"}}, .stdin_text = {}, .cwd = dir.path()});
  };
  ASSERT_EQ(
      testing::run_binary(RunOptions{.args = {"init-test"}, .env = {}, .stdin_text = {}, .cwd = dir.path()}).status, 0);

  const RunResult unshared = run({"get", "PROD_DB_PASSWORD"});
  EXPECT_EQ(unshared.err, "denied: record is not shared with agents\n");
  EXPECT_EQ(unshared.status, 4);
  const RunResult closed = run({"get", "OPENAI_API_KEY"});
  EXPECT_EQ(closed.err, "denied: category is not allowed for agents\n");
  EXPECT_EQ(closed.status, 8);

  // (daily_limit 0 only spares a key derivation per run.)
  dir.write("test-vault.agent-config.json", "{\"allow_site_passwords\": true, \"daily_limit\": 0}");
  const RunResult asked = run({"get", "OPENAI_API_KEY"});
  EXPECT_EQ(asked.out, "");
  EXPECT_EQ(asked.status, 2);
  const auto queued = policy::load_pending(dir.file("test-vault.json"));
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(asked.err, "confirmation required: request " + queued[0].id + "\n");

  EXPECT_EQ(run({"approve", queued[0].id}).out, "approved: OPENAI_API_KEY for unknown-agent\n");
  const RunResult got = run({"get", "OPENAI_API_KEY"});
  EXPECT_EQ(got.out, "sk-test-0123456789a\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
}

}  // namespace
}  // namespace kestrune
