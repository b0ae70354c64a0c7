// The human's console words beyond the review commands, run as a person runs them: revoke, audit
// and watch against a real server and real files.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "audit/log.hpp"
#include "audit/timestamp.hpp"
#include "platform/files.hpp"
#include "policy/denials.hpp"
#include "policy/grants.hpp"
#include "policy/pending.hpp"
#include "run_binary.hpp"
#include "tools_fixture.hpp"
#include "vault_fixtures.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::RunningProcess;
using testing::RunOptions;
using testing::RunResult;
using testing::test_item;
using testing::ToolsSandbox;

const std::string kAgent(testing::kTestAgent);

RunOptions options_in(ToolsSandbox& box, std::vector<std::string> args) {
  args.push_back("--vault");
  args.push_back(box.vault_path());
  return RunOptions{.args = std::move(args), .env = box.env(), .stdin_text = {}, .cwd = box.dir().path()};
}

// The status of a watch ended by a stop signal. A test cannot send a Windows process one: there
// send_signal ends the process as a kill does (StopSignalsEndItWithStatusZero is skipped there).
#ifdef _WIN32
constexpr int kStoppedStatus = 137;
#else
constexpr int kStoppedStatus = 0;
#endif

// "pending"'s line for a request, for fields that need no escape.
std::string pending_line(const policy::PendingRequest& r) {
  return r.id + " " + r.agent + " " + r.secret + " " + std::to_string(r.created_at) + " " +
         audit::utc_timestamp_at(r.created_at);
}

// The lines "watch --ask" shows a request on (answers through a pipe: no question), for fields
// that need no escape.
// A request queued by hand (it says nothing of where it came from) as "watch --ask" lays it out
// for the vault at `vault_path` under the default configuration.
std::string asked_lines(const policy::PendingRequest& r, const std::string& vault_path) {
  return "request: \"" + r.id + "\"\nvault: " + vault_path + "\nagent: \"" + r.agent + "\"\nsecret: \"" + r.secret +
         "\"\ncategory: not known\nhost program: not known\nthe value goes: not known (the request does not "
         "say)\nmade: " +
         audit::local_and_utc_timestamp_at(r.created_at) +
         "\nnobody waits for it now\ny grants: 1 hour, any number of hand-outs\no grants: once: one hand-out, "
         "within 1 hour\nas the server saw it; anything running as you (an agent with a shell) could have written it";
}

// The request's own lines of what "watch --ask" showed: its id, agent and secret.
std::optional<std::string> own_lines(const std::optional<std::string>& asked) {
  if (!asked) return std::nullopt;
  const std::size_t vault = asked->find("\nvault: ");
  const std::size_t agent = asked->find("\nagent: ");
  const std::size_t category = asked->find("\ncategory: ");
  if (vault == std::string::npos || agent == std::string::npos || category == std::string::npos) return asked;
  return asked->substr(0, vault) + asked->substr(agent, category - agent);
}

// The next request "watch --ask" shows: its lines joined, up to the last, or nothing when they did not come.
std::optional<std::string> read_asked(testing::RunningProcess& watch) {
  std::string lines;
  for (;;) {
    const auto line = watch.read_line();
    if (!line) return std::nullopt;
    lines += (lines.empty() ? "" : "\n") + *line;
    if (line->starts_with("as the server saw it")) return lines;
  }
}

TEST(Revoke, FullCycleRequestApproveRevokeAndTheNextRequestQueuesAgain) {
  ToolsSandbox box;
  box.write_vault({test_item("db", "s3cret", true)});
  testing::McpSession server = box.serve();

  const std::string first = testing::request_id_in(server.get_secret("db").message);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(box.run({"approve", first}).out, "approved: db for " + kAgent + "\n");
  EXPECT_EQ(server.get_secret("db"), testing::granted("s3cret"));

  const RunResult revoked = box.run({"revoke", "db", kAgent});
  EXPECT_EQ(revoked.out, "revoked: db for " + kAgent + "\n");
  EXPECT_EQ(revoked.err, "");
  EXPECT_EQ(revoked.status, 0);
  EXPECT_TRUE(policy::load_grants(box.vault_path()).empty());

  // Nothing live is left: an error, with the agent when one was named, and no file written.
  const std::string grants_file = *box.dir().read("vault.agent-grants.json");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } nothing_live[] = {
      {{"revoke", "db"}, "error: no live grant of db\n"},
      {{"revoke", "db", "someone"}, "error: no live grant of db for someone\n"},
  };
  for (const auto& c : nothing_live) {
    const RunResult again = box.run(c.args);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, c.err);
    EXPECT_EQ(again.status, 1);
  }
  EXPECT_EQ(box.dir().read("vault.agent-grants.json"), grants_file);

  const testing::ToolAnswer asked_again = server.get_secret("db");
  EXPECT_EQ(asked_again.code, -32003) << asked_again;
  const std::string second = testing::request_id_in(asked_again.message);
  ASSERT_FALSE(second.empty());
  const auto queue = policy::load_pending(box.vault_path());
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].id, second);
  EXPECT_EQ(box.run({"pending"}).out, pending_line(queue[0]) + "\n");
}

TEST(Revoke, EndsEveryAgentsGrantOfTheSecretWhenNoAgentIsNamed) {
  ToolsSandbox box;
  ASSERT_TRUE(policy::save_grants(box.vault_path(), {{"db", "a", 4000000000, "r1"},
                                                     {"api", "a", 4000000000, "r2"},
                                                     {"db", "b", 4000000000, "r3"},
                                                     {"db", "c", 1, "expired"}}));
  const RunResult revoked = box.run({"revoke", "db"});
  EXPECT_EQ(revoked.out, "revoked: db for a\nrevoked: db for b\n");
  EXPECT_EQ(revoked.status, 0);
  const auto kept = policy::load_grants(box.vault_path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].request_id, "r2");
}

// Every line of `out` with its first word (the time stamp) checked and cut off.
std::vector<std::string> lines_without_time(const std::string& out) {
  static const std::regex kStamp(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z )");
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    start = end == std::string::npos ? out.size() : end + 1;
    std::smatch stamp;
    // The records this test makes carry today's time; the legacy ones keep theirs.
    if (std::regex_search(line, stamp, kStamp) && !line.starts_with("2020-")) line = "TS " + stamp.suffix().str();
    lines.push_back(line);
  }
  return lines;
}

TEST(Audit, ShowsEveryAnswerOldestFirstAndFilters) {
  ToolsSandbox box;
  box.write_vault({test_item("db", "s3cret", true), test_item("api", "k", true)});
  EXPECT_EQ(box.run({"audit"}).out, "") << "no log at all prints nothing";
  EXPECT_EQ(box.run({"audit"}).status, 0);

  // A legacy plain log, with a record of another shape and a value that is no record at all.
  box.dir().write("vault.agents-audit.jsonl",
                  "{\"agent\":\"old\",\"result\":\"granted\",\"secret\":\"db\",\"tool\":\"get_secret\",\"ts\":\"2020-"
                  "01-02T03:04:05Z\"}\n"
                  "{\"tool\":\"get_secret\",\"agent\":\"old\",\"ts\":\"2020-01-03T00:00:00Z\",\"note\":\"x\"}\n"
                  "[1,2]\n");
  {
    testing::McpSession server = box.serve();
    server.list_secrets();
    server.get_secret("db");
    server.get_secret("nope");
  }
  EXPECT_FALSE(box.dir().exists("vault.agents-audit.jsonl")) << "migrated as usual";

  const RunResult all = box.run({"audit"});
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(lines_without_time(all.out),
            (std::vector<std::string>{
                "2020-01-02T03:04:05Z old get_secret db granted",
                "{\"agent\":\"old\",\"note\":\"x\",\"tool\":\"get_secret\",\"ts\":\"2020-01-03T00:00:00Z\"}",
                "[1,2]",
                "TS " + kAgent + " list_secrets - granted",
                "TS " + kAgent + " get_secret db pending_confirmation",
                "TS " + kAgent + " get_secret nope not_found",
            }))
      << all.out;

  const struct {
    std::vector<std::string> options;
    std::vector<std::string> lines;
  } filters[] = {
      {{"--agent", "old"},
       {"2020-01-02T03:04:05Z old get_secret db granted",
        "{\"agent\":\"old\",\"note\":\"x\",\"tool\":\"get_secret\",\"ts\":\"2020-01-03T00:00:00Z\"}"}},
      {{"--secret", "db"},
       {"2020-01-02T03:04:05Z old get_secret db granted", "TS " + kAgent + " get_secret db pending_confirmation"}},
      {{"--result", "not_found"}, {"TS " + kAgent + " get_secret nope not_found"}},
      {{"--since", "2020-01-03"},
       {"{\"agent\":\"old\",\"note\":\"x\",\"tool\":\"get_secret\",\"ts\":\"2020-01-03T00:00:00Z\"}",
        "TS " + kAgent + " list_secrets - granted", "TS " + kAgent + " get_secret db pending_confirmation",
        "TS " + kAgent + " get_secret nope not_found"}},
      {{"--last", "2"},
       {"TS " + kAgent + " get_secret db pending_confirmation", "TS " + kAgent + " get_secret nope not_found"}},
      // --last counts after filtering; options come in any order.
      {{"--last", "1", "--secret", "db", "--agent", "old"}, {"2020-01-02T03:04:05Z old get_secret db granted"}},
      {{"--last", "0"}, {}},
      {{"--agent", "old", "--result", "denied_by_user"}, {}},
      // --until keeps that UTC day and earlier; with --since, the days between.
      {{"--until", "2020-01-02"}, {"2020-01-02T03:04:05Z old get_secret db granted"}},
      {{"--since", "2020-01-03", "--until", "2020-01-03"},
       {"{\"agent\":\"old\",\"note\":\"x\",\"tool\":\"get_secret\",\"ts\":\"2020-01-03T00:00:00Z\"}"}},
  };
  for (const auto& f : filters) {
    std::vector<std::string> args{"audit"};
    args.insert(args.end(), f.options.begin(), f.options.end());
    const RunResult shown = box.run(args);
    EXPECT_EQ(lines_without_time(shown.out), f.lines) << ::testing::PrintToString(f.options);
    EXPECT_EQ(shown.status, 0);
  }

  // --json: each record as stored, compact with sorted keys.
  const auto records = box.audit_records();
  ASSERT_EQ(records.size(), 6u);
  const RunResult json = box.run({"audit", "--json", "--last", "2"});
  EXPECT_EQ(json.out, records[4].dump() + "\n" + records[5].dump() + "\n");
  EXPECT_EQ(box.run({"audit", "--json", "--result", "granted"}).out,
            records[0].dump() + "\n" + records[3].dump() + "\n");
}

TEST(Audit, UnknownOptionsAndBadValuesAreUsageErrors) {
  ToolsSandbox box;
  box.dir().write("vault.agent-pending.json", "[]");  // something is there: no warning about the path
  // What the command word does not take at all: named, with the usage line, status 2.
  const std::string usage_line =
      "usage: kestrune-mcp audit [--agent NAME] [--secret NAME] [--result CODE] "
      "[--since YYYY-MM-DD] [--until YYYY-MM-DD] [--last N] [--json] [--vault <path>]\n";
  const struct {
    std::vector<std::string> options;
    std::string err;
  } not_taken[] = {
      {{"--bogus"}, "error: unknown option --bogus for audit\n" + usage_line},
      {{"--agent"}, "error: option --agent for audit needs a value\n" + usage_line},
      {{"json"}, "error: unexpected argument json for audit\n" + usage_line},
  };
  for (const auto& c : not_taken) {
    std::vector<std::string> args{"audit"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult result = box.run(args);
    EXPECT_EQ(result.err, c.err) << ::testing::PrintToString(c.options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 2);
  }
  // A value the option cannot have once printed nothing (an unknown result, an impossible day
  // before 31) or only the usage: now it is named, with the usage line, status 2.
  const std::string results =
      "granted, pending_confirmation, denied_by_user, rate_limited, category_denied, process_denied, not_found, "
      "denied_record_not_shared, bridge_error, run_only, error, timed_out, cancelled, input_closed, ok, lease_limit";
  const struct {
    std::vector<std::string> options;
    std::string err;  // before the usage line
  } bad_values[] = {
      {{"--result", "granted "}, "error: option --result takes one of " + results + "; not granted \n"},
      {{"--result", "Granted"}, "error: option --result takes one of " + results + "; not Granted\n"},
      {{"--since", "2023-02-29"}, "error: option --since takes a day of the calendar, YYYY-MM-DD, not 2023-02-29\n"},
      {{"--until", "2024-04-31"}, "error: option --until takes a day of the calendar, YYYY-MM-DD, not 2024-04-31\n"},
      {{"--since", "2024-13-01"}, "error: option --since takes a day of the calendar, YYYY-MM-DD, not 2024-13-01\n"},
      {{"--since", "2024-1-01"}, "error: option --since takes a day of the calendar, YYYY-MM-DD, not 2024-1-01\n"},
      {{"--until", "yesterday"}, "error: option --until takes a day of the calendar, YYYY-MM-DD, not yesterday\n"},
      {{"--last", "x"}, "error: option --last takes a number of records, not x\n"},
      {{"--last=-1"}, "error: option --last takes a number of records, not -1\n"},
  };
  for (const auto& c : bad_values) {
    std::vector<std::string> args{"audit"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult result = box.run(args);
    EXPECT_EQ(result.err, c.err + usage_line) << ::testing::PrintToString(c.options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 2);
  }
  // Every real day passes, a leap day included.
  for (const char* day : {"2024-02-29", "2000-02-29", "2023-12-31"}) {
    const RunResult result = box.run({"audit", "--since", day, "--until", day});
    EXPECT_EQ(result.err, "") << day;
    EXPECT_EQ(result.status, 0) << day;
  }
}

// --json once passed a record's text to the terminal as it was: a CSI (U+009B) or a right-to-left
// override in a name an agent chose reached it raw.
TEST(Audit, JsonLinesAreShownLikeEveryOtherLine) {
  ToolsSandbox box;
  box.dir().write(
      "vault.agents-audit.jsonl",
      "{\"agent\":\"e\\u009b2Jvil\",\"result\":\"granted\",\"secret\":\"\\u202eyek\\u200b\",\"tool\":\"get_secret\","
      "\"ts\":\"2020-01-02T03:04:05Z\"}\n");
  const RunResult json = box.run({"audit", "--json"});
  EXPECT_EQ(
      json.out,
      "{\"agent\":\"e\\x9b2Jvil\",\"result\":\"granted\",\"secret\":\"\\u202eyek\\u200b\",\"tool\":\"get_secret\","
      "\"ts\":\"2020-01-02T03:04:05Z\"}\n");
  EXPECT_EQ(box.run({"audit"}).out, "2020-01-02T03:04:05Z e\\x9b2Jvil get_secret \\u202eyek\\u200b granted\n");
}

// Without the key kept beside it (another user's is never read), a log written under another
// user, computer or vault path opens under no material here.
void forget_the_kept_key(const ToolsSandbox& box) { std::filesystem::remove(box.dir().file("vault.agents-audit.key")); }

TEST(Audit, ALogWrittenUnderAnotherComputerIsAnErrorAndStaysAsItIs) {
  ToolsSandbox box;
  ASSERT_TRUE(audit::append_audit(box.vault_path(), audit::audit_record(kAgent, "get_secret", "db", "granted")));
  ASSERT_EQ(lines_without_time(box.run({"audit"}).out),
            std::vector<std::string>{"TS " + kAgent + " get_secret db granted"});
  forget_the_kept_key(box);
  // A legacy log beside it must not be migrated over the log that cannot be opened.
  box.dir().write("vault.agents-audit.jsonl", "{\"agent\":\"x\"}\n");
  const std::string sealed = *box.dir().read("vault.agents-audit.enc");

  box.env()["COMPUTERNAME"] = "another-computer";
  const RunResult elsewhere = box.run({"audit"});
  EXPECT_EQ(elsewhere.out, "");
  EXPECT_EQ(elsewhere.err, "error: audit log " + box.dir().file("vault.agents-audit.enc") +
                               " cannot be opened: it was written under another user, computer or vault path\n");
  EXPECT_EQ(elsewhere.status, 1);
  EXPECT_EQ(box.dir().read("vault.agents-audit.enc"), sealed);
  EXPECT_TRUE(box.dir().exists("vault.agents-audit.jsonl"));
}

TEST(Audit, NamesALogThatWasMovedAsideBecauseItCouldNotBeOpened) {
  ToolsSandbox box;
  box.write_vault({test_item("db", "s3cret", true)});
  ASSERT_TRUE(audit::append_audit(box.vault_path(), audit::audit_record(kAgent, "get_secret", "db", "granted")));
  forget_the_kept_key(box);
  box.env()["COMPUTERNAME"] = "another-computer";
  const RunResult queued = box.get("db");  // its record starts a new log here
  ASSERT_EQ(queued.status, 2) << queued.err;

  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(box.dir().path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("vault.agents-audit.enc.unreadable-")) kept.push_back(box.dir().file(name));
  }
  ASSERT_EQ(kept.size(), 1u);
  const RunResult audit = box.run({"audit"});
  EXPECT_EQ(lines_without_time(audit.out).size(), 1u) << audit.out;
  EXPECT_EQ(audit.err, "note: an earlier audit log that could not be opened was kept as " + kept[0] + "\n");
  EXPECT_EQ(audit.status, 0);
}

// A vault folder moved or copied elsewhere once lost its trail at the first record there: the log
// opened under no material and was moved aside. The key kept beside it opens it now, and the next
// record seals it under the new place's material.
TEST(Audit, AVaultFolderCopiedElsewhereKeepsItsTrail) {
  ToolsSandbox box;
  box.write_vault({test_item("db", "s3cret", true)});
  ASSERT_EQ(box.get("db").status, 2);
  testing::TempDir elsewhere;
  for (const auto& entry : std::filesystem::directory_iterator(box.dir().path())) {
    std::filesystem::copy_file(entry.path(), elsewhere.file(entry.path().filename().string()));
  }
  const auto in_copy = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--vault", elsewhere.file("vault.json")});
    return testing::run_binary(RunOptions{.args = args, .env = box.env(), .stdin_text = {}, .cwd = elsewhere.path()});
  };
  const std::vector<std::string> first{"TS " + kAgent + " get_secret db pending_confirmation"};
  const RunResult read = in_copy({"audit"});
  EXPECT_EQ(lines_without_time(read.out), first);
  EXPECT_EQ(read.err, "");
  EXPECT_EQ(in_copy({"get", "db"}).status, 2);
  const RunResult both = in_copy({"audit"});
  EXPECT_EQ(lines_without_time(both.out), (std::vector<std::string>{first[0], first[0]}));
  EXPECT_EQ(both.err, "") << "nothing was moved aside";
  EXPECT_EQ(lines_without_time(box.run({"audit"}).out), first) << "the original keeps its own";
}

class Watch : public ::testing::Test {
 protected:
  Watch() { box.write_vault({test_item("db", "s3cret", true), test_item("api", "k", true)}); }

  void queue(const std::vector<policy::PendingRequest>& requests) {
    ASSERT_TRUE(policy::save_pending(box.vault_path(), requests));
  }

  ToolsSandbox box;
};

TEST_F(Watch, ShowsWhatWaitsThenARequestQueuedByARunningServerWithinASecond) {
  const policy::PendingRequest waiting{"req-1-1", "someone", "api", 1};
  queue({waiting});
  RunningProcess watch(options_in(box, {"watch"}));
  EXPECT_EQ(watch.read_line(), pending_line(waiting));

  testing::McpSession server = box.serve();
  const testing::ToolAnswer answer = server.get_secret("db");
  const std::string id = testing::request_id_in(answer.message);
  ASSERT_FALSE(id.empty()) << answer;
  // The request was stored before the server answered; the watch has a second from then at most.
  const auto line = watch.read_line(1s);
  ASSERT_TRUE(line.has_value()) << "not seen within a second";
  const auto queue_now = policy::load_pending(box.vault_path());
  ASSERT_EQ(queue_now.size(), 2u);
  EXPECT_EQ(*line, pending_line(queue_now[1]));
  EXPECT_TRUE(line->starts_with(id + " " + kAgent + " db ")) << *line;

  watch.send_signal(SIGINT);
  const RunResult end = watch.finish();
  EXPECT_EQ(end.out, "") << "nothing more was shown";
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(end.status, kStoppedStatus);
}

// The watch's line is "pending"'s: a look-alike or padded agent name shows as in the dialogs.
TEST_F(Watch, ShowsLookAlikeAndPaddedAgentNamesAsTheDialogsDo) {
  queue({{"req-1-1", "cl\u0430ude", "db", 1}, {"req-1-2", "pad" + std::string(997, ' '), "db", 2}});
  RunningProcess watch(options_in(box, {"watch"}));
  EXPECT_EQ(watch.read_line(), "req-1-1 cl\\u0430ude db 1 1970-01-01T00:00:01Z");
  EXPECT_EQ(watch.read_line(), "req-1-2 pad" + std::string(61, ' ') + "\u2026(+936 bytes) db 2 1970-01-01T00:00:02Z");
  watch.kill();
  (void)watch.finish();
}

TEST_F(Watch, StopSignalsEndItWithStatusZero) {
#ifdef _WIN32
  GTEST_SKIP() << "a test cannot send SIGINT or SIGTERM to a Windows process; Ctrl+C there is a console event";
#endif
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    queue({{"req-1-1", "a", "db", 1}});
    RunningProcess watch(options_in(box, {"watch"}));
    ASSERT_TRUE(watch.read_line().has_value()) << "the watch is running";
    watch.send_signal(signal_number);
    const RunResult end = watch.finish(10s);
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(end.status, 0);
  }
}

TEST_F(Watch, AskApprovesAndDeniesAnswersFromAPipeWhileAnotherProcessQueuesMore) {
  queue({{"req-1-1", "x", "first", 1}});
  RunningProcess watch(options_in(box, {"watch", "--ask"}));
  EXPECT_EQ(read_asked(watch), asked_lines({"req-1-1", "x", "first", 1}, box.vault_path()));

  // This test process queues twenty requests while the watch approves and denies.
  constexpr int kQueued = 20;
  std::atomic<bool> queued_all = false;
  std::thread queuer([&] {
    for (int i = 0; i < kQueued; ++i) {
      (void)policy::create_request(box.vault_path(), "unknown-agent", "s" + std::to_string(i));
      std::this_thread::sleep_for(10ms);
    }
    queued_all = true;
  });
  watch.send_line("y");
  EXPECT_EQ(watch.read_line(), "approved: first for x");
  const auto second = read_asked(watch);
  ASSERT_TRUE(second.has_value());
  watch.send_line("n");
  const auto denied = watch.read_line();
  queuer.join();
  ASSERT_TRUE(queued_all);
  // End of input while asking about the next request ends the watch.
  const RunResult end = watch.finish();
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(end.status, 0);

  const auto grants = policy::load_grants(box.vault_path());
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].request_id, "req-1-1");
  const auto denials = policy::load_denials(box.vault_path());
  ASSERT_EQ(denials.size(), 1u);
  EXPECT_NE(second->find("\nsecret: \"" + denials[0].secret + "\"\n"), std::string::npos) << *second;
  EXPECT_EQ(denied, "denied: " + denials[0].secret + " for " + denials[0].agent);
  // Nothing lost: every queued request but the denied one still waits.
  const auto left = policy::load_pending(box.vault_path());
  EXPECT_EQ(left.size(), static_cast<std::size_t>(kQueued - 1));
  for (const auto& r : left) EXPECT_NE(r.secret, denials[0].secret);
}

TEST_F(Watch, AnAnswerForARequestSettledElsewhereSaysNotFoundAndWatchingGoesOn) {
  queue({{"req-1-1", "x", "db", 1}});
  RunningProcess watch(options_in(box, {"watch", "--ask"}));
  EXPECT_EQ(read_asked(watch), asked_lines({"req-1-1", "x", "db", 1}, box.vault_path()));
  ASSERT_EQ(box.run({"deny", "req-1-1"}).status, 0);
  watch.send_line("yes");
  queue({{"req-2-1", "x", "api", 2}});
  EXPECT_EQ(read_asked(watch), asked_lines({"req-2-1", "x", "api", 2}, box.vault_path()));
  watch.send_line("maybe");  // anything else leaves it waiting
  const RunResult end = watch.finish();
  EXPECT_EQ(end.err, "error: request req-1-1 not found\n");
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(policy::load_pending(box.vault_path()).size(), 1u);
}

// `printf 'y\n' | watch --ask`: the input's end ends the watch whether a request waited or not, and
// a line left over approves nothing that comes later.
TEST_F(Watch, AskEndsAtTheEndOfItsInputWithOrWithoutARequest) {
  const struct {
    std::vector<policy::PendingRequest> waiting;
    std::string out;
  } cases[] = {
      {{}, ""},
      {{{"req-1-1", "x", "db", 1}},
       asked_lines({"req-1-1", "x", "db", 1}, box.vault_path()) + "\napproved: db for x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waiting.size());
    queue(c.waiting);
    RunOptions options = options_in(box, {"watch", "--ask"});
    options.stdin_text = "y\ny\n";
    options.timeout = 20s;
    const RunResult end = testing::run_binary(options);
    EXPECT_EQ(end.out, c.out);
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(end.status, 0) << "ended by itself, not by the test's time limit";
    EXPECT_TRUE(policy::load_pending(box.vault_path()).empty());
    EXPECT_EQ(policy::load_grants(box.vault_path()).size(), c.waiting.size());
  }
}

// The human answers the request shown, about an agent and a secret: an id that names another
// request by the time the answer comes (a queue rewritten meanwhile) gets no grant from it, and the
// rewritten request is never asked about (a second "y" must not approve it): it waits for a deny.
TEST_F(Watch, AnAnswerGoesOnlyToTheRequestShown) {
  queue({{"req-1-1", "x", "db", 1}});
  RunningProcess watch(options_in(box, {"watch", "--ask"}));
  EXPECT_EQ(read_asked(watch), asked_lines({"req-1-1", "x", "db", 1}, box.vault_path()));
  const std::vector<policy::PendingRequest> swapped{{"req-1-1", "y", "api", 2}};
  queue(swapped);
  watch.send_line("y");
  EXPECT_TRUE(watch.wait_for_error_text(
      "error: request req-1-1 now names api for y, not the request shown; nothing was changed\n"));
  EXPECT_EQ(watch.read_line(), "request req-1-1 was changed while it was shown; it is not approvable");
  watch.send_line("y");
  const RunResult end = watch.finish();
  EXPECT_EQ(end.out, "") << "nothing more was asked";
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(policy::load_pending(box.vault_path()), swapped);
  EXPECT_TRUE(policy::load_grants(box.vault_path()).empty());
}

// Names the agent wrote into the queue by hand, each trying to make the request read as another:
// a fake row of another request padded with spaces, letters that render blank, a look-alike. Each
// field keeps its own line and quotes, every letter of the name shows as what it is, and the name
// too long to show whole cannot be approved.
TEST_F(Watch, AskShowsEachRequestOnItsOwnLinesWhateverTheAgentNamedItself) {
  const std::string fake_row =
      "evil" + std::string(80, ' ') + "req-1797-3 my-editor GITHUB_TOKEN 1797\u2026" + std::string(200, ' ');
  queue({{"req-1797-2", fake_row, "db", 1797},
         {"req-1797-4", "\u3164\u115f", "db", 1797},
         {"req-1797-5", "\u2800\u034f", "db", 1797},
         {"req-1797-6", "cl\u0430ude", "db", 1797}});
  RunningProcess watch(options_in(box, {"watch", "--ask"}));
  EXPECT_EQ(own_lines(read_asked(watch)), "request: \"req-1797-2\"\nagent: \"evil" + std::string(60, ' ') +
                                              "\"\u2026(+" + std::to_string(fake_row.size() - 64) +
                                              " bytes)\nsecret: \"db\"");
  watch.send_line("y");
  EXPECT_TRUE(
      watch.wait_for_error_text("error: request req-1797-2 names an agent name longer than 64 bytes; deny it\n"));
  EXPECT_EQ(own_lines(read_asked(watch)), "request: \"req-1797-4\"\nagent: \"\\u3164\\u115f\"\nsecret: \"db\"");
  watch.send_line("maybe");
  EXPECT_EQ(own_lines(read_asked(watch)), "request: \"req-1797-5\"\nagent: \"\\u2800\\u034f\"\nsecret: \"db\"");
  watch.send_line("maybe");
  EXPECT_EQ(own_lines(read_asked(watch)), "request: \"req-1797-6\"\nagent: \"cl\\u0430ude\"\nsecret: \"db\"");
  const RunResult end = watch.finish();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(policy::load_pending(box.vault_path()).size(), 4u) << "nothing was approved or denied";
  EXPECT_TRUE(policy::load_grants(box.vault_path()).empty());
}

TEST_F(Watch, NotifyShowsNewRequestsThroughNotifySendAndSaysOnceWhenItCannot) {
#ifdef _WIN32
  GTEST_SKIP() << "the stand-in notify-send is a shell script, which Windows cannot start";
#endif
  std::filesystem::create_directories(box.dir().file("bin"));
  std::filesystem::create_directories(box.dir().file("broken"));
  const std::string log = box.dir().file("notified.txt");
  box.dir().write("bin/notify-send", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log + "'\n");
  // As notify-send does without a desktop to show the notification on.
  box.dir().write("broken/notify-send", "#!/bin/sh\necho 'Cannot autolaunch D-Bus without X11 $DISPLAY' >&2\nexit 1\n");
  ::chmod(box.dir().file("bin/notify-send").c_str(), 0700);
  ::chmod(box.dir().file("broken/notify-send").c_str(), 0700);

  const std::string missing = "warning: a desktop notification could not be shown: notify-send could not be started (" +
                              platform::os_error_text(ENOENT) + ")\n";
  const std::string failed = "warning: a desktop notification could not be shown: notify-send failed (exit status 1)\n";
  const struct {
    const char* path;
    bool notified;
    std::string err;  // said once, for two requests
  } cases[] = {{"bin", true, ""}, {"nowhere", false, missing}, {"broken", false, failed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ::unlink(log.c_str());
    queue({{"req-1-1", "a", "db", 1}});
    // The stand-ins' folder alone: a notify-send installed on the machine must not answer for "nowhere".
    box.env()["PATH"] = box.dir().file(c.path);
    RunningProcess watch(options_in(box, {"watch", "--notify"}));
    EXPECT_EQ(watch.read_line(), "req-1-1 a db 1 1970-01-01T00:00:01Z") << "already waiting: shown, not notified";
    queue({{"req-1-1", "a", "db", 1}, {"req-2-2", "b", "-x", 2}});
    EXPECT_EQ(watch.read_line(), "req-2-2 b -x 2 1970-01-01T00:00:02Z");
    queue({{"req-1-1", "a", "db", 1}, {"req-2-2", "b", "-x", 2}, {"req-3-3", "c", "y", 3}});
    EXPECT_EQ(watch.read_line(), "req-3-3 c y 3 1970-01-01T00:00:03Z");
    std::optional<std::string> shown;
    for (int i = 0; i < 100 && c.notified && !(shown = box.dir().read("notified.txt")); ++i)
      std::this_thread::sleep_for(50ms);
    if (!c.err.empty()) {
      EXPECT_TRUE(watch.wait_for_error_text(c.err));
    }
    std::this_thread::sleep_for(c.err.empty() ? 0ms : 2500ms);  // a second warning would have come by now
    watch.send_signal(SIGTERM);
    const RunResult end = watch.finish();
    EXPECT_EQ(end.err, c.err);
    EXPECT_EQ(end.status, 0);
    if (c.notified) {
      // The two notifications run side by side: either may write first, and a busy machine may
      // take a while to run them.
      const std::string second = "--\nkestrune-mcp: request waiting\nb asks for -x (req-2-2)\n";
      const std::string third = "--\nkestrune-mcp: request waiting\nc asks for y (req-3-3)\n";
      for (int i = 0; i < 400 && shown->size() < second.size() + third.size(); ++i) {
        std::this_thread::sleep_for(50ms);
        shown = box.dir().read("notified.txt");
      }
      EXPECT_TRUE(*shown == second + third || *shown == third + second) << *shown;
    } else {
      EXPECT_FALSE(box.dir().exists("notified.txt"));
    }
  }
}

TEST_F(Watch, OnATerminalItAsksWithABellByDefault) {
#ifdef _WIN32
  GTEST_SKIP() << "the test's pseudo-terminal is POSIX only";
#endif
  queue({{"req-1-1", "a", "db", 1}});
  RunOptions options = options_in(box, {"watch"});
  options.stdin_terminal = true;
  RunningProcess watch(options);
  // The request and the question as one block, the question last.
  const std::string asked =
      "\a" + asked_lines({"req-1-1", "a", "db", 1}, box.vault_path()) + "\napprove this request? [y/o/N] ";
  // Typed after the question: what is typed before it is thrown away.
  ASSERT_TRUE(watch.wait_for_error_text(asked));
  watch.send_line("y");
  EXPECT_EQ(watch.read_line(), "approved: db for a");
  const RunResult end = watch.finish();
  EXPECT_EQ(end.err, asked);
  EXPECT_EQ(end.status, 0);
}

// Two approvers of one vault would both ask the person about each request: the second, asking on
// the console or in dialogs, is refused before it asks anything (a password, a request) and is
// told which process holds the vault; a watch that only lists, and an approver of another vault,
// run beside it; once the first ends, another may start.
TEST_F(Watch, OneApproverPerVaultAndTheSecondIsToldWhichProcessHoldsIt) {
#ifdef _WIN32
  const std::string program = "kestrune-mcp.exe";
#else
  const std::string program = "kestrune-mcp";
#endif
  queue({{"req-1-1", "x", "db", 1}});
  std::optional<RunningProcess> first(std::in_place, options_in(box, {"watch", "--ask"}));
  ASSERT_EQ(read_asked(*first), asked_lines({"req-1-1", "x", "db", 1}, box.vault_path()));
  const std::string held = "error: another approver is answering the requests of this vault (process " +
                           std::to_string(first->pid()) + ", " + program + "); one approver per vault at a time\n";
  for (const char* mode : {"--ask", "--dialog"}) {
    SCOPED_TRACE(mode);
    RunOptions second = options_in(box, {"watch", mode});
    second.stdin_text = "y\n";
    const RunResult refused = testing::run_binary(second);
    EXPECT_EQ(refused.err, held);
    EXPECT_EQ(refused.out, "") << "nothing was shown";
    EXPECT_EQ(refused.status, 1);
  }
  EXPECT_EQ(policy::load_pending(box.vault_path()).size(), 1u) << "nothing was answered";
  RunningProcess lister(options_in(box, {"watch"}));
  EXPECT_EQ(lister.read_line(), pending_line({"req-1-1", "x", "db", 1})) << "a watch that does not ask runs beside";
  lister.kill();

  ToolsSandbox other;
  other.write_vault({test_item("db", "s3cret", true)});
  RunOptions elsewhere = options_in(other, {"watch", "--ask"});
  EXPECT_EQ(testing::run_binary(elsewhere).status, 0) << "another vault has an approver lock of its own";

  EXPECT_EQ(first->finish().status, 0);
  first.reset();
  RunOptions next = options_in(box, {"watch", "--ask"});
  next.stdin_text = "n\n";
  const RunResult after = testing::run_binary(next);
  EXPECT_EQ(after.err, "");
  EXPECT_EQ(after.out, asked_lines({"req-1-1", "x", "db", 1}, box.vault_path()) + "\ndenied: db for x\n");
  EXPECT_EQ(after.status, 0);
}

TEST_F(Watch, UnknownOptionIsAUsageError) {
  const RunResult result = box.run({"watch", "--loud"});
  EXPECT_EQ(result.err,
            "error: unknown option --loud for watch\nusage: kestrune-mcp watch [--ask | --dialog] [--notify] [--vault "
            "<path>]\n");
  EXPECT_EQ(result.status, 2);
}

}  // namespace
}  // namespace kestrune
