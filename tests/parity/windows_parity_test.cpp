// The Windows build under wine against the Linux build: the same console and server scenario, run
// with each step on either build in one vault folder, must give the same bytes, and each build must
// read the files the other wrote (vault, policy files, audit log).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "run_binary.hpp"
#include "temp_dir.hpp"
#include "under_wine.hpp"

namespace kestrune::testing {
namespace {

enum class Build { kLinux, kWindows };

struct Step {
  std::vector<std::string> args;  // "--vault vault.json" is added
  std::string stdin_text;
};

std::string request(int id, const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params +
         "}\n";
}

std::string tool_call(int id, const std::string& name, const std::string& arguments) {
  return request(id, "tools/call", R"({"name":")" + name + R"(","arguments":)" + arguments + "}");
}

// A request id is "req-{time}-{n}"; the scenario's texts name it as {id}, filled in once known.
const std::regex kRequestId("req-[0-9]+-[0-9]+");
// Times (Unix seconds, and "pending"'s UTC time) differ between runs; they are compared as a
// placeholder.
const std::regex kUnixTime("\\b1[0-9]{9}\\b|\\b[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");

const std::vector<Step>& scenario() {
  static const std::vector<Step> steps = {
      {{"init-test", "vault.json", "test-pass"}, ""},
      {{},
       request(1, "initialize", "{}") + request(2, "tools/list", "{}") + tool_call(3, "list_secrets", "{}") +
           tool_call(4, "get_secret", R"({"name":"OPENAI_API_KEY"})")},
      {{"pending"}, ""},
      {{"approve", "{id}"}, ""},
      {{},
       tool_call(5, "get_secret", R"({"name":"OPENAI_API_KEY"})") +
           tool_call(6, "get_secret", R"({"name":"no-such-secret"})")},
      {{"list"}, ""},
      {{"get", "OPENAI_API_KEY"}, ""},
      {{"config"}, ""},
      // The daily count comes from the audit log, which both builds have written by now.
      {{"set-limit", "4"}, ""},
      {{"get", "OPENAI_API_KEY"}, ""},
      {{}, tool_call(7, "get_secret", R"({"name":"OPENAI_API_KEY"})")},
  };
  return steps;
}

class WindowsParity : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!windows_build_configured()) {
      GTEST_SKIP() << "no Windows build configured (KESTRUNE_WINDOWS_BUILD_DIR) to compare with";
    }
    // Wine sets USERNAME and COMPUTERNAME itself; the Linux runs get the same texts, since the
    // audit log's key is made from them.
    RunningProcess names = start_under_wine({}, {"cmd", "/c", "echo %USERNAME%/%COMPUTERNAME%"});
    const std::string out = names.finish(std::chrono::seconds(60)).out;
    const std::size_t slash = out.find('/');
    ASSERT_NE(slash, std::string::npos) << out;
    user_ = out.substr(0, slash);
    computer_ = out.substr(slash + 1, out.find_first_of("\r\n") - slash - 1);
  }

  // Runs one step on `build` in `dir`, with the same environment and vault path text on both.
  RunResult run_step(Build build, const TempDir& dir, const std::vector<std::string>& args,
                     const std::string& stdin_text) const {
    RunOptions options;
    options.cwd = dir.path();
    options.env = {{"USERNAME", user_},
                   {"COMPUTERNAME", computer_},
                   {"KESTRUNE_PASSWORD", "test-pass"},
                   {"KESTRUNE_AGENT_NAME", "parity-agent"}};
    options.args = args;
    // init-test takes its file by position and refuses --vault.
    if (args.empty() || args.front() != "init-test") options.args.insert(options.args.end(), {"--vault", "vault.json"});
    RunningProcess process = build == Build::kWindows ? start_under_wine(options, {windows_program("kestrune-mcp.exe")})
                                                      : RunningProcess(options);
    process.send(stdin_text);
    return process.finish(std::chrono::seconds(120));
  }

  // The whole scenario's transcript, each step on the build `plan` names (cycled).
  std::string transcript(const std::vector<Build>& plan) const {
    TempDir dir;
    dir.write("vault.agent-config.json", R"({"allow_site_passwords": true})");
    std::string id;
    std::string out;
    for (std::size_t i = 0; i < scenario().size(); ++i) {
      const Step& step = scenario()[i];
      std::vector<std::string> args = step.args;
      for (std::string& arg : args) {
        if (arg == "{id}") arg = id;
      }
      const RunResult result = run_step(plan[i % plan.size()], dir, args, step.stdin_text);
      std::smatch match;
      if (id.empty() && std::regex_search(result.out, match, kRequestId)) id = match.str();
      std::string text = "$";
      for (const std::string& arg : step.args) text += " " + arg;
      text += "\n" + result.out + "--- stderr\n" + result.err + "--- status " + std::to_string(result.status) + "\n";
      out += std::regex_replace(std::regex_replace(text, kRequestId, "{id}"), kUnixTime, "{time}");
    }
    return out;
  }

  std::string user_;
  std::string computer_;
};

TEST_F(WindowsParity, EveryMixOfBuildsGivesTheLinuxBytes) {
  using enum Build;
  const std::string linux_only = transcript({kLinux});
  // The scenario must get as far as the rate limit on Linux, or a comparison proves little.
  ASSERT_NE(linux_only.find("confirmation required: request {id}"), std::string::npos) << linux_only;
  ASSERT_NE(linux_only.find("approved: OPENAI_API_KEY for parity-agent"), std::string::npos) << linux_only;
  ASSERT_NE(linux_only.find("daily limit"), std::string::npos) << linux_only;

  EXPECT_EQ(transcript({kWindows}), linux_only) << "Windows only";

  // The audit log's key holds the vault's full path as each system spells it (/tmp/… and Z:\tmp\…),
  // so builds taking turns on one folder do not share the log: the day's count differs from the
  // point the limit applies, and everything before it must be the same bytes.
  const auto before_the_limit = [](const std::string& text) { return text.substr(0, text.find("$ set-limit")); };
  const struct {
    const char* name;
    std::vector<Build> plan;
  } mixes[] = {
      {"Linux first, then turns", {kLinux, kWindows}},
      {"Windows first, then turns", {kWindows, kLinux}},
  };
  for (const auto& mix : mixes)
    EXPECT_EQ(before_the_limit(transcript(mix.plan)), before_the_limit(linux_only)) << mix.name;
}

}  // namespace
}  // namespace kestrune::testing
