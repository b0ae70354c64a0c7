// The argument list end to end: which arguments start the server, and arguments that stop everything.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace kestrune
