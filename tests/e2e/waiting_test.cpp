// get_secret calls that wait for the human's answer, against the built server: the rest of the
// conversation goes on meanwhile, the answer comes when the human gives it, a cancelled wait is
// never answered, and the audit trail holds one record per decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "policy/pending.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"
#include "tools_fixture.hpp"
#include "vault_fixtures.hpp"

namespace kestrune {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::test_item;
using testing::ToolsSandbox;
using Clock = std::chrono::steady_clock;

// An answer that is not held up by a waiting call comes in a few milliseconds; a whole second
// leaves room for a loaded machine and still cannot be met by a loop that waits first.
constexpr milliseconds kAtOnce{1000};

// "db" waits for the human; "api" is handed out without asking.
void write_waiting_vault(ToolsSandbox& box) {
  box.write_vault({test_item("db", "db-value", true), test_item("api", "api-value", true)});
  policy::AgentConfig config;
  config.daily_limit = 0;
  config.auto_allow = {"api"};
  box.write_config(config);
}

// A server whose lines are read as they come, in whatever order.
class Server {
 public:
  explicit Server(const ToolsSandbox& box) : process_(box.serve_options()) {}
  Server(const ToolsSandbox& box, const std::string& cwd)
      : process_([&] {
          testing::RunOptions options = box.serve_options();
          options.cwd = cwd;
          return options;
        }()) {}

  void send(const json::Value& message) { process_.send_line(json::write_compact(message)); }

  // The next line as JSON, or a failure and null.
  json::Value next(milliseconds timeout = seconds(60)) {
    const auto line = process_.read_line(timeout);
    if (!line) {
      ADD_FAILURE() << "no line within " << timeout.count() << " ms";
      return nullptr;
    }
    auto parsed = json::parse(*line, json::RepeatedKeys::kReject);
    if (!parsed) ADD_FAILURE() << "not JSON: " << *line;
    return parsed ? std::move(*parsed) : json::Value(nullptr);
  }

  // Sends `message` and returns the next line and how long it took to come.
  std::pair<json::Value, milliseconds> timed(const json::Value& message) {
    const auto sent = Clock::now();
    send(message);
    json::Value line = next();
    return {std::move(line), std::chrono::duration_cast<milliseconds>(Clock::now() - sent)};
  }

  testing::RunningProcess& process() { return process_; }

 private:
  testing::RunningProcess process_;
};

json::Value get_secret(int id, const std::string& name, std::optional<int> wait,
                       std::optional<std::string> token = {}) {
  json::Value params = {{"name", "get_secret"}, {"arguments", {{"name", name}}}};
  if (wait) params["arguments"]["wait_seconds"] = *wait;
  if (token) params["_meta"] = {{"progressToken", *token}};
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}};
}

json::Value request(int id, const std::string& method, json::Value params = json::Value::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

std::string queued_id(const ToolsSandbox& box) {
  const auto queue = policy::load_pending(box.vault_path());
  EXPECT_EQ(queue.size(), 1u);
  return queue.empty() ? std::string() : queue.front().id;
}

json::Value progress(const std::string& token, int count, const std::string& id) {
  return {{"jsonrpc", "2.0"},
          {"method", "notifications/progress"},
          {"params",
           {{"progressToken", token},
            {"progress", count},
            {"message", "waiting for approval of " + id + ": run kestrune-mcp approve " + id +
                            ", or answer in kestrune-mcp watch"}}}};
}

json::Value value_answer(int id, const std::string& text) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"content", {{{"type", "text"}, {"text", text}}}}}}};
}

json::Value error_answer(int id, std::int64_t code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

TEST(WaitingGetSecret, OtherRequestsAreAnsweredAtOnceWhileACallWaitsAndTheApprovalAnswersIt) {
  ToolsSandbox box;
  write_waiting_vault(box);
  Server server(box);
  server.send(get_secret(1, "db", 60, "wait-1"));
  const json::Value started = server.next();
  const std::string id = queued_id(box);
  EXPECT_EQ(started, progress("wait-1", 1, id));

  const auto [pong, ping_took] = server.timed(request(2, "ping"));
  EXPECT_EQ(pong, (json::Value{{"jsonrpc", "2.0"}, {"id", 2}, {"result", json::Value::object()}}));
  EXPECT_LT(ping_took, kAtOnce);
  const auto [listed, list_took] =
      server.timed(request(3, "tools/call", {{"name", "list_secrets"}, {"arguments", json::Value::object()}}));
  EXPECT_EQ(listed, value_answer(3, "{\"secrets\":[\"api\",\"db\"]}"));
  EXPECT_LT(list_took, kAtOnce);
  const auto [other, other_took] = server.timed(get_secret(4, "api", 60));
  EXPECT_EQ(other, value_answer(4, "api-value"));
  EXPECT_LT(other_took, kAtOnce);

  const testing::RunResult approved = box.run({"approve", id});
  ASSERT_EQ(approved.status, 0) << approved.err;
  EXPECT_EQ(server.next(seconds(30)), value_answer(1, "db-value"));
  const testing::RunResult ended = server.process().finish();
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(ended.status, 0);
  // One record for the question, the human's own, and one for the end of its wait: the answer the
  // call got, of a tool the daily limit does not count.
  EXPECT_EQ(box.audit_summary(),
            (std::vector<std::string>{"get_secret|db|pending_confirmation", "list_secrets|-|granted",
                                      "get_secret|api|granted", "approve|db|ok", "get_secret_wait|db|granted"}));
}

// The human's record is written under the lock of the grant it records, before the lock is let go,
// and a waiting call learns of the answer by taking that lock: so the trail never shows a value
// handed out before the approval that allowed it (it once did in about every second run).
TEST(WaitingGetSecret, TheApprovalsRecordComesBeforeTheGrantedOneEveryTime) {
  constexpr int kRounds = 20;
  ToolsSandbox box;
  std::vector<vault::Item> items;
  for (int i = 0; i < kRounds; ++i) items.push_back(test_item("db" + std::to_string(i), "v" + std::to_string(i), true));
  box.write_vault(items);
  policy::AgentConfig config;
  config.daily_limit = 0;
  box.write_config(config);
  Server server(box);
  std::vector<std::string> expected;
  for (int i = 0; i < kRounds; ++i) {
    const std::string name = "db" + std::to_string(i);
    SCOPED_TRACE(name);
    server.send(get_secret(2 * i + 1, name, 60));
    // The loop answers the ping once the call is decided and recorded, and waits.
    EXPECT_EQ(server.timed(request(2 * i + 2, "ping")).first["id"], 2 * i + 2);
    const std::string id = queued_id(box);
    ASSERT_EQ(box.run({"approve", id}).status, 0);
    EXPECT_EQ(server.next(seconds(30)), value_answer(2 * i + 1, "v" + std::to_string(i)));
    expected.insert(expected.end(), {"get_secret|" + name + "|pending_confirmation", "approve|" + name + "|ok",
                                     "get_secret_wait|" + name + "|granted"});
  }
  EXPECT_EQ(server.process().finish().status, 0);
  EXPECT_EQ(box.audit_summary(), expected);
}

TEST(WaitingGetSecret, ACancelledWaitIsNeverAnsweredAndItsRequestStaysQueued) {
  ToolsSandbox box;
  write_waiting_vault(box);
  Server server(box);
  server.send(get_secret(1, "db", 60, "t1"));
  (void)server.next();
  const std::string id = queued_id(box);
  server.send(
      {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 1}, {"reason", "stop"}}}});
  // The next line is the ping's: nothing came for the cancelled call in between.
  EXPECT_EQ(server.timed(request(2, "ping")).first["id"], 2);
  const testing::RunResult pending = box.run({"pending"});
  EXPECT_TRUE(pending.out.starts_with(id + " ")) << pending.out;

  // The end of the input ends a wait unanswered, and the server exits at once as it always did.
  server.send(get_secret(3, "db", 600, "t3"));
  EXPECT_EQ(server.next(), progress("t3", 1, id));
  const auto closed = Clock::now();
  const testing::RunResult ended = server.process().finish(seconds(30));
  EXPECT_LT(Clock::now() - closed, seconds(10));
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(ended.err, "");
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(box.run({"pending"}).out, pending.out);
  // Each wait leaves its end: the client's cancelling, and the input closed under the second.
  EXPECT_EQ(box.audit_summary(),
            (std::vector<std::string>{"get_secret|db|pending_confirmation", "get_secret_wait|db|cancelled",
                                      "get_secret|db|pending_confirmation", "get_secret_wait|db|input_closed"}));
}

TEST(WaitingGetSecret, TheConfiguredWaitRunsOutAsConfirmationRequiredAndADenialAnswersAWaitingCall) {
  ToolsSandbox box;
  write_waiting_vault(box);
  ASSERT_EQ(box.run({"set-wait", "1"}).status, 0);
  Server server(box);
  const auto [first, took] = server.timed(get_secret(1, "db", std::nullopt));
  const std::string id = queued_id(box);
  EXPECT_EQ(first, error_answer(1, -32003, "confirmation required: request " + id));
  EXPECT_GE(took, milliseconds(900));

  server.send(get_secret(2, "db", 60, "t2"));
  EXPECT_EQ(server.next(), progress("t2", 1, id));  // the same request, still waiting
  ASSERT_EQ(box.run({"deny", id}).status, 0);
  const json::Value denied = server.next(seconds(30));
  EXPECT_EQ(denied["id"], 2);
  EXPECT_EQ(denied["error"]["code"], -32004);
  // the denial's time and the server's reading of it may fall either side of a second
  const std::string message =
      denied["error"]["message"].is_string() ? denied["error"]["message"].get<std::string>() : "";
  EXPECT_TRUE(message == "denied by user, retry in 600s" || message == "denied by user, retry in 599s") << message;
  EXPECT_EQ(server.process().finish().status, 0);
  std::vector<std::string> trail = box.audit_summary();
  ASSERT_EQ(trail.size(), 5u);
  std::sort(trail.begin() + 3, trail.end());
  EXPECT_EQ(trail, (std::vector<std::string>{"get_secret|db|pending_confirmation", "get_secret_wait|db|timed_out",
                                             "get_secret|db|pending_confirmation", "deny|db|ok",
                                             "get_secret_wait|db|denied_by_user"}));
}

// The vault's folder moved aside and copied back (a restore, a sync tool, an editor saving a
// folder) while a call waits: the change notification is taken again on the folder that is there
// now, so the approval written there answers the call at once, and every later wait of the server
// too, instead of at its deadline.
TEST(WaitingGetSecret, AnApprovalReachesAWaitingCallAfterTheVaultsFolderWasReplaced) {
  ToolsSandbox box;
  write_waiting_vault(box);
  const testing::TempDir elsewhere;  // the server's working folder: not the one replaced
  Server server(box, elsewhere.path());
  const std::string folder = box.dir().path();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    server.send(get_secret(round, "db", 60));
    // The request is queued before the call begins to wait.
    std::string id;
    for (int i = 0; i < 200 && (id = policy::load_pending(box.vault_path()).empty() ? "" : queued_id(box)).empty(); ++i)
      std::this_thread::sleep_for(milliseconds(50));
    ASSERT_FALSE(id.empty());
    std::this_thread::sleep_for(milliseconds(300));  // the server waits on the folder now
    std::filesystem::rename(folder, folder + "-aside-" + std::to_string(round));
    std::filesystem::copy(folder + "-aside-" + std::to_string(round), folder, std::filesystem::copy_options::recursive);
    std::this_thread::sleep_for(milliseconds(300));
    const auto approved_at = Clock::now();
    const testing::RunResult approved = box.run({"approve", id});
    ASSERT_EQ(approved.status, 0) << approved.err;
    EXPECT_EQ(server.next(seconds(30)), value_answer(round, "db-value"));
    EXPECT_LT(Clock::now() - approved_at, seconds(5)) << "answered only at the call's deadline";
    ASSERT_TRUE(box.run({"revoke", "db"}).status == 0);
  }
  EXPECT_EQ(server.process().finish().status, 0);
}

testing::RunOptions get_waiting(ToolsSandbox& box, std::vector<std::string> wait) {
  std::vector<std::string> args = {"get", "db"};
  args.insert(args.end(), wait.begin(), wait.end());
  args.insert(args.end(), {"--vault", box.vault_path()});
  return testing::RunOptions{.args = std::move(args), .env = box.env(), .stdin_text = {}, .cwd = box.dir().path()};
}

// The answer is decided as the same call, as the server's waiting call is: with a daily limit of one,
// the call that asked has used it, and its end is neither held back by it nor counted.
TEST(WaitingGetCommand, PrintsTheValueOnceTheHumanApprovesAndTheRefusalWhenTheTimeRunsOut) {
  ToolsSandbox box;
  write_waiting_vault(box);
  policy::AgentConfig config;
  config.daily_limit = 1;
  box.write_config(config);
  testing::RunningProcess waiting(get_waiting(box, {"--wait", "60"}));
  ASSERT_TRUE(waiting.wait_for_error_text("(answer with: kestrune-mcp watch)\n"));
  const std::string id = queued_id(box);
  ASSERT_EQ(box.run({"approve", id}).status, 0);
  const testing::RunResult approved = waiting.finish(seconds(60));
  EXPECT_EQ(approved.out, "db-value\n");
  EXPECT_EQ(approved.err, "waiting for approval of " + id + " (answer with: kestrune-mcp watch)\n");
  EXPECT_EQ(approved.status, 0);
  EXPECT_EQ(box.audit_summary(), (std::vector<std::string>{"get_secret|db|pending_confirmation", "approve|db|ok",
                                                           "get_secret_wait|db|granted"}));

  config.daily_limit = 0;
  box.write_config(config);
  ASSERT_EQ(box.run({"revoke", "db"}).status, 0);
  const testing::RunResult timed_out = testing::run_binary(get_waiting(box, {"--wait", "1"}));
  const std::string again = queued_id(box);
  EXPECT_EQ(timed_out.err, "waiting for approval of " + again +
                               " (answer with: kestrune-mcp watch)\n"
                               "confirmation required: request " +
                               again + "\n");
  EXPECT_EQ(timed_out.status, 2);
  const std::vector<std::string> trail = box.audit_summary();
  EXPECT_EQ(std::vector<std::string>(trail.end() - 2, trail.end()),
            (std::vector<std::string>{"get_secret|db|pending_confirmation", "get_secret_wait|db|timed_out"}));
  const testing::RunResult misused = testing::run_binary(get_waiting(box, {"--wait", "soon"}));
  EXPECT_EQ(misused.err,
            "error: option --wait takes a number of seconds, not soon\n"
            "usage: kestrune-mcp get <name> [--wait [SECONDS]] [--vault <path>]\n");
  EXPECT_EQ(misused.status, 2);
}

TEST(WaitingGetCommand, CtrlCEndsTheWaitWith130AndLeavesTheRequestQueued) {
#ifdef _WIN32
  GTEST_SKIP() << "a test cannot send Ctrl+C to a program under wine without a console";
#else
  ToolsSandbox box;
  write_waiting_vault(box);
  testing::RunningProcess waiting(get_waiting(box, {"--wait"}));
  ASSERT_TRUE(waiting.wait_for_error_text("(answer with: kestrune-mcp watch)\n"));
  waiting.send_signal(SIGINT);
  const testing::RunResult ended = waiting.finish(seconds(30));
  EXPECT_EQ(ended.status, 130);
  EXPECT_EQ(ended.out, "");
  EXPECT_FALSE(queued_id(box).empty());
  EXPECT_EQ(box.audit_summary(),
            (std::vector<std::string>{"get_secret|db|pending_confirmation", "get_secret_wait|db|cancelled"}));
#endif
}

}  // namespace
}  // namespace kestrune
