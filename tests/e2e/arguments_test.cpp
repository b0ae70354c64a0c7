// The console's arguments as a person types them: mistakes are refused before anything is
// written, --vault=PATH and --help work after every word, a folder or an empty path is named,
// and KESTRUNE_VAULT stands in for --vault in both programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run_binary.hpp"
#include "temp_dir.hpp"
#include "test_os.hpp"

namespace kestrune {
namespace {

using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

RunResult run_in(const TempDir& dir, std::vector<std::string> args, testing::Environment env = {},
                 const std::string& program = {}) {
  return testing::run_binary(
      RunOptions{.args = std::move(args), .env = std::move(env), .stdin_text = {}, .cwd = dir.path()}, program);
}

// The files a run left in the folder, by name.
std::vector<std::string> files_in(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ConsoleArguments, MistakesAreRefusedWithTheUsageLineAndWriteNothing) {
  TempDir dir;
  const std::string v = dir.file("vault.json");
  dir.write("vault.agent-pending.json", R"([{"id": "req-1-1", "agent": "a", "secret": "db", "created_at": 1}])");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // Once "daily_limit set to 5", status 0, and a configuration file in the current folder.
      {{"set-limit", "5", "--valut", v},
       "error: unknown option --valut for set-limit\nusage: kestrune-mcp set-limit <number> [--vault <path>]\n"},
      // Once "no live grant of X for --bogus".
      {{"revoke", "X", "--bogus", "--vault", v},
       "error: unknown option --bogus for revoke\nusage: kestrune-mcp revoke <secret> [agent] [--vault <path>]\n"},
      // Once a request whose id is "--vault" was looked for.
      {{"approve", "--vault", v, "req-1-1"},
       "error: unexpected argument req-1-1 for approve\nusage: kestrune-mcp approve <id> [--once | --for DURATION] "
       "[--vault <path>]\n"},
      {{"deny", "req-1-1", "req-1-2", "--vault", v},
       "error: unexpected argument req-1-2 for deny\nusage: kestrune-mcp deny <id> [--vault <path>]\n"},
      {{"pending", "--vault"},
       "error: option --vault for pending needs a value\nusage: kestrune-mcp pending [--vault <path>]\n"},
      {{"grants", "--vault", v, "--vault", v},
       "error: option --vault for grants is given twice\nusage: kestrune-mcp grants [--vault <path>]\n"},
      {{"audit", "--agent", "--vault", v},
       "error: option --agent for audit needs a value\nusage: kestrune-mcp audit [--agent NAME] [--secret NAME] "
       "[--result CODE] [--since YYYY-MM-DD] [--until YYYY-MM-DD] [--last N] [--json] [--vault <path>]\n"},
      {{"watch", "--loud", "--vault", v},
       "error: unknown option --loud for watch\nusage: kestrune-mcp watch [--ask | --dialog] [--notify] [--vault "
       "<path>]\n"},
      {{"config", "--json=yes", "--vault", v},
       "error: option --json for config takes no value\nusage: kestrune-mcp config [--json] [--vault <path>]\n"},
      // Once "request  not found" (the absent id looked up as the empty one) and "no live grant of ".
      {{"approve", "--vault", v},
       "error: missing <id> for approve\nusage: kestrune-mcp approve <id> [--once | --for DURATION] [--vault "
       "<path>]\n"},
      {{"approve"},
       "error: missing <id> for approve\nusage: kestrune-mcp approve <id> [--once | --for DURATION] [--vault "
       "<path>]\n"},
      {{"deny", "--"}, "error: missing <id> for deny\nusage: kestrune-mcp deny <id> [--vault <path>]\n"},
      {{"revoke", "--vault", v},
       "error: missing <secret> for revoke\nusage: kestrune-mcp revoke <secret> [agent] [--vault <path>]\n"},
  };
  const std::vector<std::string> before = files_in(dir);
  const auto pending_before = dir.read("vault.agent-pending.json");
  for (const auto& c : cases) {
    const RunResult run = run_in(dir, c.args);
    EXPECT_EQ(run.out, "") << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
    EXPECT_EQ(run.status, 2) << c.args[0];
  }
  EXPECT_EQ(files_in(dir), before);
  EXPECT_EQ(dir.read("vault.agent-pending.json"), pending_before);

  // What the commands define themselves keeps its text and status.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } kept[] = {
      // An operand given empty is one: looked up like any other.
      {{"approve", "", "--vault", v}, "error: request  not found\n"},
      {{"deny", "--", ""}, "error: request  not found\n"},
      {{"set-limit", "--vault", v}, "error: usage: set-limit <number>\n"},
      {{"set-limit", "-1", "--vault", v}, "error: usage: set-limit <number>\n"},
  };
  for (const auto& c : kept) {
    const RunResult run = run_in(dir, c.args);
    EXPECT_EQ(run.err, c.err) << c.args[0];
    EXPECT_EQ(run.status, 1) << c.args[0];
  }
}

TEST(ConsoleArguments, VaultEqualsPathAndHelpWorkAfterEveryWord) {
  TempDir dir;
  dir.write("v.agent-pending.json", R"([{"id": "req-1-1", "agent": "a", "secret": "db", "created_at": 1}])");
  const RunResult listed = run_in(dir, {"pending", "--vault=" + dir.file("v.json")});
  EXPECT_EQ(listed.out, "req-1-1 a db 1 1970-01-01T00:00:01Z\n");
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(run_in(dir, {"approve", "req-1-1", "--vault=" + dir.file("v.json")}).out, "approved: db for a\n");

  for (const char* word : {"init-test", "get", "pending", "approve", "deny", "list", "config", "set-limit", "set-wait",
                           "grants", "revoke", "audit", "watch"}) {
    const RunResult help = run_in(dir, {word, "--help"});
    EXPECT_TRUE(help.out.starts_with("usage: kestrune-mcp " + std::string(word))) << help.out;
    EXPECT_EQ(std::count(help.out.begin(), help.out.end(), '\n'), 2) << help.out;
    EXPECT_EQ(help.err, "") << word;
    EXPECT_EQ(help.status, 0) << word;
  }
  EXPECT_EQ(
      run_in(dir, {"set-limit", "5", "--help"}).out,
      "usage: kestrune-mcp set-limit <number> [--vault <path>]\nset the daily request limit per agent (0: none)\n");
  EXPECT_FALSE(dir.exists("vault.agent-config.json")) << "help changed something";
}

TEST(ConsoleArguments, AVaultPathThatIsAFolderIsAnError) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("secrets"));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"set-limit", "5", "--vault", "secrets"}, {"pending", "--vault", "secrets"}, {"--vault", "secrets"}}) {
    const RunResult run = run_in(dir, args);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error: the vault path secrets is a folder; name the vault file in it\n") << args[0];
    EXPECT_EQ(run.status, 1);
  }
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"secrets"}) << "secrets.agent-config.json was written once";
}

// A mistyped path once showed an empty queue, the defaults, or watched nothing for minutes.
TEST(ConsoleArguments, NothingAtTheVaultPathIsSaidAndTheCommandsStillRun) {
  TempDir dir;
  const std::string typo = dir.file("typo/vault.json");
  const std::string warning = "warning: no vault and no policy files at " + typo + "\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err_after;  // what follows the warning
    int status;
  } cases[] = {
      {{"pending"}, "", "", 0},
      {{"grants"}, "", "", 0},
      {{"audit"}, "", "", 0},
      {{"revoke", "db"}, "", "error: no live grant of db\n", 1},
      {{"config"},
       "daily_limit=50\nttl_secs=3600\ndeny_cooldown_secs=600\nmax_leases_per_secret=3\napproval_wait_secs=0\nprocess_"
       "check=off\n"
       "allowed_processes=\nagent key: none\n",
       "",
       0},
      {{"set-limit", "5"}, "", "error: write config: ", 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--vault", typo});
    const RunResult run = run_in(dir, args);
    EXPECT_EQ(run.out, c.out) << c.args[0];
    EXPECT_TRUE(run.err.starts_with(warning + c.err_after)) << c.args[0] << ": " << run.err;
    EXPECT_EQ(run.status, c.status) << c.args[0];
  }
  {
    testing::RunningProcess watch(
        RunOptions{.args = {"watch", "--vault", typo}, .env = {}, .stdin_text = {}, .cwd = dir.path()});
    EXPECT_TRUE(watch.wait_for_error_text(warning));
    watch.kill();
    watch.finish();
  }

  // Any one file beside the vault is enough, the bridge token too; so is the vault itself.
  for (const char* file :
       {"vault.agent-bridge.token", "vault.agent-grants.json", "vault.agents-audit.enc", "vault.json"}) {
    TempDir there;
    there.write(file, "");
    const RunResult run = run_in(there, {"pending", "--vault", there.file("vault.json")});
    EXPECT_EQ(run.err, "") << file;
  }
  // Commands that fail on their own for a wrong path say nothing more.
  EXPECT_EQ(run_in(dir, {"approve", "x", "--vault", typo}).err, "error: request x not found\n");
}

TEST(VaultVariable, KestruneVaultIsTheDefaultOfBothProgramsAndVaultWins) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("keys"));
  dir.write("keys/v.agent-pending.json", R"([{"id": "req-1-1", "agent": "a", "secret": "db", "created_at": 1}])");
  dir.write("vault.agent-pending.json", R"([{"id": "req-2-2", "agent": "b", "secret": "api", "created_at": 2}])");
  const testing::Environment env{{"KESTRUNE_VAULT", dir.file("keys/v.json")}};
  EXPECT_EQ(run_in(dir, {"pending"}, env).out, "req-1-1 a db 1 1970-01-01T00:00:01Z\n");
  EXPECT_EQ(run_in(dir, {"pending", "--vault", "vault.json"}, env).out, "req-2-2 b api 2 1970-01-01T00:00:02Z\n")
      << "--vault wins";
  EXPECT_EQ(run_in(dir, {"pending"}, {{"KESTRUNE_VAULT", ""}}).out, "req-2-2 b api 2 1970-01-01T00:00:02Z\n")
      << "empty: not set";

  // The server: its bridge token is the only file of that vault, so it answers only if it looks there.
  dir.write("keys/v.agent-bridge.token", "t");
  const RunResult served = testing::run_binary(
      RunOptions{.args = {}, .env = env, .stdin_text = "{\"id\":1,\"method\":\"ping\"}\n", .cwd = dir.path()});
  EXPECT_EQ(served.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(served.err, "");

  // kestrune-vault: "list" of a vault that is not there names the path it looked at.
  const RunResult keeper =
      run_in(dir, {"list"}, {{"KESTRUNE_VAULT", dir.file("keys/v.json")}, {"KESTRUNE_PASSWORD", "p"}},
             testing::vault_binary_path());
  EXPECT_EQ(keeper.err, "error: no vault at " + dir.file("keys/v.json") +
                            " (create one with: kestrune-vault create --vault " + dir.file("keys/v.json") + ")\n");
  const RunResult keeper_vault =
      run_in(dir, {"list", "--vault", "w.json"},
             {{"KESTRUNE_VAULT", dir.file("keys/v.json")}, {"KESTRUNE_PASSWORD", "p"}}, testing::vault_binary_path());
  EXPECT_EQ(keeper_vault.err, "error: no vault at w.json (create one with: kestrune-vault create --vault w.json)\n");
}

}  // namespace
}  // namespace kestrune
