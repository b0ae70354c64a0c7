// The argument list end to end: which arguments start the server, and arguments that stop everything.
#include <sys/stat.h>

#include <gtest/gtest.h>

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
    ::mkdir(dir.file("sub").c_str(), 0700);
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

TEST(Entry, ArgumentThatIsNotUtf8StopsBeforeAnythingRuns) {
  const std::vector<std::vector<std::string>> cases = {
      {"\xFF"},
      {"pending", "\xC3"},
      {"approve", "req-\xED\xA0\x80"},
      {"--vault", "v\xFE.json"},
      {"init-test", "t.json", "pass\x80"},
  };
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

}  // namespace
}  // namespace kestrune
