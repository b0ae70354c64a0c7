// What one get_secret opens: the server run under strace, each file beside the vault counted
// between one answer and the next. A request reads the configuration once (the decision's
// snapshot, also for how long the call waits), each store once, and the log once when this process
// wrote it last.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "tools_fixture.hpp"
#include "vault_fixtures.hpp"

namespace kestrune::testing {
namespace {

// The files beside the vault opened for each answer written, in order: the opens of one call come
// after the answer before it. Temporary files (written, not read) are left out.
std::vector<std::map<std::string, int>> opens_per_answer(const std::string& trace) {
  static const std::regex kOpen(R"re(openat\(AT_FDCWD, "(?:[^"]*/)?(vault\.[^"]*)")re");
  static const std::regex kAnswer(R"re(^\d+ +write\(1, )re");  // one write per line
  std::vector<std::map<std::string, int>> calls(1);
  std::size_t start = 0;
  while (start < trace.size()) {
    std::size_t end = trace.find('\n', start);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(start, end - start);
    start = end + 1;
    std::smatch match;
    if (std::regex_search(line, match, kOpen)) {
      if (match[1].str().find(".tmp-") == std::string::npos) ++calls.back()[match[1].str()];
    } else if (std::regex_search(line, kAnswer)) {
      calls.emplace_back();
    }
  }
  return calls;
}

std::string strace_path() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

std::string get_line(int id, const std::string& name) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"get_secret","arguments":{"name":")" + name + R"("}}})";
}

TEST(RequestReads, OneGetSecretOpensTheConfigurationEachStoreAndTheLogOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "strace is Linux's";
#else
  const std::string strace = strace_path();
  ASSERT_FALSE(strace.empty()) << "strace is not installed (scripts/install-deps.sh installs it)";
  ToolsSandbox box;
  box.write_vault({test_item("open", "o-value", true), test_item("asked", "a-value", true)});
  policy::AgentConfig config;
  config.auto_allow = {"open"};
  config.daily_limit = 1000;  // on, so that every call counts the log
  box.write_config(config);   // approval_wait_secs 0: a call the person must answer is answered at once

  const std::string trace_file = box.dir().file("trace.txt");
  RunOptions options = box.serve_options();
  options.args.insert(options.args.begin(), {"-f", "-qq", "-e", "trace=openat,write", "-o", trace_file, binary_path()});
  // The sanitizer build's leak check stops the process's threads with ptrace, which a traced
  // process cannot: it is left to every other test there.
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  RunningProcess server(options, strace);
  server.send_line(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  ASSERT_TRUE(server.read_line(std::chrono::seconds(60)));
  const auto answer = [&](int id, const std::string& name) {
    server.send_line(get_line(id, name));
    return server.read_line(std::chrono::seconds(60)).value_or("");
  };
  EXPECT_NE(answer(1, "open").find("o-value"), std::string::npos);  // starts the log
  EXPECT_NE(answer(2, "open").find("o-value"), std::string::npos);
  const std::string asked = answer(3, "asked");
  std::smatch request;
  ASSERT_TRUE(std::regex_search(asked, request, std::regex(R"(req-\d+-\d+)"))) << asked;
  // The person answers from another process, which writes the stores and the log.
  ASSERT_EQ(box.run({"approve", request.str()}).status, 0);
  EXPECT_NE(answer(4, "asked").find("a-value"), std::string::npos);
  EXPECT_NE(answer(5, "asked").find("a-value"), std::string::npos);
  ASSERT_EQ(server.finish().status, 0);

  const auto trace = platform::read_file(trace_file, 64 << 20);
  ASSERT_TRUE(trace.has_value());
  const auto calls = opens_per_answer(*trace);
  ASSERT_GE(calls.size(), 6u);  // before the initialize answer, then one per call
  const std::string log = "vault.agents-audit.enc";
  for (int call = 2; call <= 5; ++call) {
    for (const auto& [file, times] : calls[static_cast<std::size_t>(call)]) {
      // The lock file is opened for each lock taken (the stores', then the log's); the log that
      // another process wrote since is read for the daily count, then looked at again under the
      // lock before it is changed.
      if (file == "vault.agent-files.lock") continue;
      const int allowed = call == 4 && file == log ? 2 : 1;
      EXPECT_LE(times, allowed) << file << " in call " << call;
    }
    EXPECT_EQ(calls[static_cast<std::size_t>(call)].count("vault.agent-config.json"), 1u) << "call " << call;
  }
  // What the pending call read: the stores of its decision, each once, and the log.
  for (const char* file : {"vault.agent-grants.json", "vault.agent-denials.json", "vault.agent-pending.json"}) {
    EXPECT_EQ(calls[3].count(file), 1u) << file;
  }
  EXPECT_EQ(calls[5].count(log), 1u);
#endif
}

}  // namespace
}  // namespace kestrune::testing
