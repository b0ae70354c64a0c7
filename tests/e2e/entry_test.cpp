// The argument list end to end: which arguments start the server, and arguments that stop everything.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrune_version.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"

namespace kestrune {
namespace {

using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

constexpr std::string_view kInitializeRequest = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n";
constexpr std::string_view kInitializeLine =
    "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{\"tools\":{}},\"protocolVersion\":\"2024-11-05\","
    "\"serverInfo\":{\"name\":\"kestrune-agent\",\"version\":\"0.2.0\"}}}\n";

TEST(Entry, ArgumentsWithoutACommandWordStartTheServer) {
  struct ServeCase {
    std::vector<std::string> args;
    std::string vault_path;  // where the server must look; its bridge token is the only one written
  };
  const std::vector<ServeCase> cases = {
      {{}, "vault.json"},
      {{"--vault"}, "vault.json"},
      {{"PENDING"}, "vault.json"},
      {{"Config", "--vault"}, "vault.json"},
      {{"serve"}, "vault.json"},
      {{""}, "vault.json"},
      {{"--vault", "other.json"}, "other.json"},
      {{"--vault", "a.json", "--vault", "b.json"}, "a.json"},
      {{"x", "y", "--vault", "sub/v.json"}, "sub/v.json"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() + "/sub");
    const std::string token_file = c.vault_path.substr(0, c.vault_path.rfind('.')) + ".agent-bridge.token";
    dir.write(token_file, "entry-test-token");
    const RunResult run = testing::run_binary(
        RunOptions{.args = c.args, .env = {}, .stdin_text = std::string(kInitializeRequest), .cwd = dir.path()});
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "] ";
    EXPECT_EQ(run.out, kInitializeLine) << "args: " << shown << "\nstderr: " << run.err;
    EXPECT_EQ(run.err, "") << "args: " << shown;
    EXPECT_EQ(run.status, 0) << "args: " << shown;
  }
}

void expect_refused_before_anything_runs(const std::vector<std::vector<std::string>>& cases) {
  for (const auto& args : cases) {
    TempDir dir;
    dir.write("vault.agent-bridge.token", "entry-test-token");
    const RunResult run = testing::run_binary(
        RunOptions{.args = args, .env = {}, .stdin_text = std::string(kInitializeRequest), .cwd = dir.path()});
    EXPECT_EQ(run.out, "") << "something ran for " << args.front();
    EXPECT_TRUE(run.err.starts_with("error: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(dir.exists("t.json")) << "init-test ran";
  }
}

TEST(Entry, ArgumentThatIsNotUtf8StopsBeforeAnythingRuns) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows command lines are UTF-16: bytes that are not UTF-8 cannot be passed";
#endif
  expect_refused_before_anything_runs({
      {"\xFF"},
      {"pending", "\xC3"},
      {"--vault", "v\xFE.json"},
      {"init-test", "t.json", "pass\x80"},
  });
}

// An encoded surrogate: on Linux bytes that are not UTF-8, on Windows a lone UTF-16 unit in the
// command line.
TEST(Entry, ArgumentWithASurrogateStopsBeforeAnythingRuns) {
  expect_refused_before_anything_runs({
      {"approve", "req-\xED\xA0\x80"},
      {"\xED\xB0\x80"},
      {"init-test", "t.json", "pass\xED\xBF\xBF"},
      {"--vault", "v\xED\xA0\x80.json"},
  });
}

TEST(Entry, HelpAndVersionAnswerInsteadOfServing) {
  const std::vector<std::string> words = {"pending",
                                          "approve <id>",
                                          "deny <id>",
                                          "watch",
                                          "grants",
                                          "revoke <secret> [agent]",
                                          "audit",
                                          "list",
                                          "get <name>",
                                          "config",
                                          "set-limit <number>",
                                          "set-wait <seconds>",
                                          "init-test [file] [password]",
                                          "--help",
                                          "--version"};
  for (const std::string first : {"--help", "-h"}) {
    TempDir dir;
    dir.write("vault.agent-bridge.token", "entry-test-token");
    const RunResult run = testing::run_binary(RunOptions{
        .args = {first, "pending"}, .env = {}, .stdin_text = std::string(kInitializeRequest), .cwd = dir.path()});
    EXPECT_TRUE(run.out.starts_with("usage: kestrune-mcp ")) << run.out;
    for (const std::string& word : words)
      EXPECT_NE(run.out.find("\n  " + word), std::string::npos) << first << ": " << word;
    for (const std::string variable :
         {"KESTRUNE_VAULT", "KESTRUNE_PASSWORD", "KESTRUNE_AGENT_KEY", "KESTRUNE_AGENT_NAME", "KESTRUNE_AGENT_ALLOW",
          "KESTRUNE_BRIDGE_PORT", "vault.agent-config.json"}) {
      EXPECT_NE(run.out.find(variable), std::string::npos) << first << ": " << variable;
    }
    EXPECT_EQ(run.out.find("jsonrpc"), std::string::npos) << "the server ran";
    EXPECT_TRUE(run.out.ends_with(".\n"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
  const RunResult version =
      testing::run_binary(RunOptions{.args = {"--version"}, .env = {}, .stdin_text = {}, .cwd = {}});
  EXPECT_EQ(version.out, "kestrune-mcp " + std::string(kVersion) + "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.status, 0);
}

// What a person who starts the server at a terminal is told first.
constexpr std::string_view kByHandNote =
    "kestrune-mcp: this is the MCP server that agent hosts start; it now reads MCP messages on standard input.\n"
    "Your own commands take a command word (kestrune-mcp --help lists them); the guide is README.md, or\n"
    "README.txt beside the Windows programs. The end of input (Ctrl+Z and Enter on Windows, Ctrl+D elsewhere)\n"
    "ends it.\n";

// A host never runs the server on a terminal; a person who mistyped a command word, or started it
// by hand, does.
TEST(Entry, OnATerminalTheServerSaysWhatItIsOrPointsAnUnknownWordToHelpBeforeServing) {
#ifdef _WIN32
  GTEST_SKIP() << "the test's pseudo-terminal is POSIX only";
#endif
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"pendin"},
       "kestrune-mcp: \"pendin\" is not a command word (see kestrune-mcp --help); serving MCP on standard input\n"},
      // Started by hand (a double click opens a console for it): told once what it is, and it serves.
      {{"--vault", "vault.json"}, std::string(kByHandNote)},
      {{}, std::string(kByHandNote)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("vault.agent-bridge.token", "entry-test-token");
    RunOptions options{.args = c.args, .env = {}, .stdin_text = {}, .cwd = dir.path()};
    options.stdin_terminal = true;
    testing::RunningProcess server(options);
    server.send(std::string(kInitializeRequest));
    EXPECT_EQ(server.read_line().value_or("") + "\n", kInitializeLine);
    const RunResult end = server.finish();
    EXPECT_EQ(end.err, c.err);
    EXPECT_EQ(end.status, 0);
  }
}

TEST(Entry, TheServerWarnsAtStartWhenTheConfigurationFileIsNotValid) {
  TempDir dir;
  dir.write("vault.agent-bridge.token", "entry-test-token");
  dir.write("vault.agent-config.json", "{\"process_check\": \"strict\", \"allowed_processes\": \"code\"}");
  const RunResult run = testing::run_binary(
      RunOptions{.args = {}, .env = {}, .stdin_text = std::string(kInitializeRequest), .cwd = dir.path()});
  EXPECT_EQ(run.out, kInitializeLine);
  EXPECT_TRUE(run.err.starts_with(
      "warning: vault.agent-config.json is not valid (invalid type: string, expected a sequence at"))
      << run.err;
  EXPECT_TRUE(run.err.ends_with("); the defaults apply\n")) << run.err;
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace kestrune
