// Many servers on one vault at once: every call is answered and leaves its record, however the
// first starts and the appends of all of them meet at the log, its kept key and the folder's lock.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "tools_fixture.hpp"
#include "vault_fixtures.hpp"

namespace kestrune::testing {
namespace {

constexpr int kServers = 16;
constexpr int kCallsEach = 200;

std::string get_secret_line(int id, const std::string& name) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"get_secret","arguments":{"name":")" + name + R"("}}})";
}

std::string agent_of(int server) { return "load-agent-" + std::to_string(server); }

TEST(AuditLoad, SixteenFirstStartsOnANewFolderAnswerAndRecordEveryCall) {
  ToolsSandbox box;
  box.write_vault({test_item("db", "s3cret", true)});
  policy::AgentConfig config;
  config.auto_allow = {"db"};
  config.daily_limit = 1000000;  // on, so every call reads the log, and never reached
  box.write_config(config);

  // Started together on a folder with nothing beside the vault: no log, no kept key, no lock file.
  std::vector<std::unique_ptr<RunningProcess>> servers;
  for (int i = 0; i < kServers; ++i) {
    RunOptions options = box.serve_options();
    options.env["KESTRUNE_AGENT_NAME"] = agent_of(i);
    servers.push_back(std::make_unique<RunningProcess>(options));
  }
  // Back to back: every request is written at once; each server reads the next when it has answered.
  for (auto& server : servers) {
    std::string lines;
    for (int call = 1; call <= kCallsEach; ++call) lines += get_secret_line(call, "db") + "\n";
    server->send(lines);
  }

  std::map<std::string, int> answers;  // "granted", or the error's message
  for (auto& server : servers) {
    for (int call = 1; call <= kCallsEach; ++call) {
      const auto line = server->read_line(std::chrono::seconds(300));
      if (!line) {
        ++answers["no answer"];
        break;
      }
      const auto parsed = json::parse(*line, json::RepeatedKeys::kReject);
      if (parsed && parsed->contains("result") && line->find("s3cret") != std::string::npos) {
        ++answers["granted"];
      } else if (parsed && parsed->contains("error") && (*parsed)["error"].is_object()) {
        ++answers[(*parsed)["error"].value("message", *line)];
      } else {
        ++answers[*line];
      }
    }
    server->close_input();
  }
  for (auto& server : servers) EXPECT_EQ(server->finish(std::chrono::seconds(120)).status, 0);
  EXPECT_EQ(answers, (std::map<std::string, int>{{"granted", kServers * kCallsEach}}));

  // Every record is there, as the human's audit view shows them.
  const RunResult shown = box.run({"audit", "--json"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  std::map<std::string, int> recorded;
  std::size_t from = 0;
  for (std::size_t end; (end = shown.out.find('\n', from)) != std::string::npos; from = end + 1) {
    const auto record = json::parse(std::string_view(shown.out).substr(from, end - from), json::RepeatedKeys::kReject);
    ASSERT_TRUE(record && record->is_object()) << shown.out.substr(from, end - from);
    ++recorded[record->value("agent", "?") + "|" + record->value("tool", "?") + "|" + record->value("result", "?")];
  }
  std::map<std::string, int> expected;
  for (int i = 0; i < kServers; ++i) expected[agent_of(i) + "|get_secret|granted"] = kCallsEach;
  EXPECT_EQ(recorded, expected);
}

}  // namespace
}  // namespace kestrune::testing
