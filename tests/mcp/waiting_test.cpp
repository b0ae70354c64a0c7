// The loop's decisions about waiting get_secret calls, with a stand-in decision and a clock the
// test moves: what is written, in which order, and when.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "mcp/loop.hpp"
#include "mcp/protocol.hpp"

namespace kestrune::mcp {
namespace {

using std::chrono::seconds;

// get_secret asks the human for a name starting with "ask" (request "req-{name}"), else hands
// out "value of {name}". A request counts as answered once the test puts its reply in `answers`.
class Stand {
 public:
  Stand() {
    tools.get_secret = [this](const json::Value& id, const std::string& name) -> SecretReply {
      if (!name.starts_with("ask")) return tool_text_result(id, "value of " + name);
      SecretReply reply{rpc_error(id, kPendingConfirmation, "confirmation required: request req-" + name),
                        "req-" + name};
      reply.default_wait_seconds = default_wait;
      return reply;
    };
    tools.ask_again = [this](const json::Value& id, const std::string& name,
                             const std::string& request_id) -> std::optional<SecretReply> {
      asked.push_back(name + "@" + request_id);
      const auto answer = answers.find(request_id);
      if (answer == answers.end()) return std::nullopt;
      if (answer->second.starts_with("req-")) {
        return SecretReply{rpc_error(id, kPendingConfirmation, "confirmation required: request " + answer->second),
                           answer->second};
      }
      return SecretReply{tool_text_result(id, answer->second)};
    };
  }

  // The lines written since the last call.
  std::vector<std::string> written() { return std::exchange(lines_, {}); }

  ToolHandlers tools;
  std::map<std::string, std::string> answers;  // request id -> a value, or "req-..." for a new request
  std::vector<std::string> asked;
  std::uint64_t default_wait = 0;
  Session session{tools, [this](json::Value& message) { lines_.push_back(json::write_compact(message)); }};
  const Clock::time_point start{};

 private:
  std::vector<std::string> lines_;
};

std::string get_line(int id, const std::string& name, const std::string& extra_arguments = "",
                     const std::string& meta = "") {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"tools/call\",\"params\":{" + meta +
         "\"name\":\"get_secret\",\"arguments\":{\"name\":\"" + name + "\"" + extra_arguments + "}}}";
}

std::string with_token(const std::string& token) { return "\"_meta\":{\"progressToken\":" + token + "},"; }

std::string value_line(int id, const std::string& text) {
  return "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"" + text +
         "\",\"type\":\"text\"}]}}";
}

std::string pending_line(int id, const std::string& request) {
  return "{\"error\":{\"code\":-32003,\"message\":\"confirmation required: request " + request +
         "\"},\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\"}";
}

std::string progress_line(const std::string& token, int progress, const std::string& request) {
  return "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{\"message\":\"waiting for approval "
         "of " +
         request + ": run kestrune-mcp approve " + request +
         ", or answer in kestrune-mcp watch\",\"progress\":" + std::to_string(progress) +
         ",\"progressToken\":" + token + "}}";
}

std::string cancel_line(const std::string& id) {
  return "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":" + id +
         ",\"reason\":\"user stopped it\"}}";
}

using Lines = std::vector<std::string>;

TEST(WaitingCalls, OtherRequestsAreAnsweredWhileACallWaitsAndItsAnswerComesOnceTheRequestIsAnswered) {
  Stand s;
  s.session.take_line(get_line(1, "ask-db", ",\"wait_seconds\":30"), s.start);
  EXPECT_EQ(s.written(), Lines{});
  EXPECT_EQ(s.session.next_deadline(), s.start + seconds(30));
  s.session.take_line("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}", s.start);
  s.session.take_line(get_line(3, "api", ",\"wait_seconds\":30"), s.start);
  EXPECT_EQ(s.written(), (Lines{"{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}", value_line(3, "value of api")}));

  s.session.folder_changed();  // the request still waits
  EXPECT_EQ(s.written(), Lines{});
  s.answers["req-ask-db"] = "db-value";
  s.session.folder_changed();
  EXPECT_EQ(s.written(), Lines{value_line(1, "db-value")});
  EXPECT_EQ(s.asked, (Lines{"ask-db@req-ask-db", "ask-db@req-ask-db"}));
  EXPECT_EQ(s.session.waiting(), 0u);
  EXPECT_EQ(s.session.next_deadline(), std::nullopt);
}

TEST(WaitingCalls, AnswersComeOutOfOrderEachWithItsOwnId) {
  Stand s;
  s.session.take_line(get_line(1, "ask-a", ",\"wait_seconds\":60"), s.start);
  s.session.take_line(get_line(2, "ask-b", ",\"wait_seconds\":60"), s.start);
  s.answers["req-ask-b"] = "b";
  s.session.folder_changed();
  EXPECT_EQ(s.written(), Lines{value_line(2, "b")});
  s.answers["req-ask-a"] = "a";
  s.session.folder_changed();
  EXPECT_EQ(s.written(), Lines{value_line(1, "a")});
}

TEST(WaitingCalls, WhenTheTimeRunsOutTheCallIsAnsweredAsAFreshCallWouldBe) {
  Stand s;
  s.session.take_line(get_line(1, "ask-a", ",\"wait_seconds\":5"), s.start);
  s.session.take_line(get_line(2, "ask-b", ",\"wait_seconds\":5"), s.start);
  s.session.time_passed(s.start + seconds(4));
  EXPECT_EQ(s.written(), Lines{});
  // "b" was answered just as its time ran out: the answer wins, with no folder change seen.
  s.answers["req-ask-b"] = "b";
  s.session.time_passed(s.start + seconds(5));
  EXPECT_EQ(s.written(), (Lines{pending_line(1, "req-ask-a"), value_line(2, "b")}));
  EXPECT_EQ(s.session.waiting(), 0u);
}

TEST(WaitingCalls, ARequestRefusedByTheLeaseLimitIsQueuedAgainAndWaitedFor) {
  Stand s;
  s.session.take_line(get_line(1, "ask-a", ",\"wait_seconds\":20", with_token("\"t\"")), s.start);
  s.answers["req-ask-a"] = "req-again";
  s.session.folder_changed();
  s.session.time_passed(s.start + seconds(10));
  s.session.time_passed(s.start + seconds(20));
  EXPECT_EQ(s.written(), (Lines{progress_line("\"t\"", 1, "req-ask-a"), progress_line("\"t\"", 2, "req-again"),
                                pending_line(1, "req-again")}));
}

TEST(WaitingCalls, ProgressIsSentAtTheStartAndEveryTenSecondsOnlyForACallWithAToken) {
  Stand s;
  s.session.take_line(get_line(1, "ask-a", ",\"wait_seconds\":35", with_token("\"tok\"")), s.start);
  s.session.take_line(get_line(2, "ask-b", ",\"wait_seconds\":35", with_token("7")), s.start + seconds(1));
  s.session.take_line(get_line(3, "ask-c", ",\"wait_seconds\":35"), s.start);
  EXPECT_EQ(s.written(), (Lines{progress_line("\"tok\"", 1, "req-ask-a"), progress_line("7", 1, "req-ask-b")}));
  EXPECT_EQ(s.session.next_deadline(), s.start + seconds(10));
  s.session.time_passed(s.start + seconds(9));
  EXPECT_EQ(s.written(), Lines{});
  s.session.time_passed(s.start + seconds(10));
  EXPECT_EQ(s.written(), Lines{progress_line("\"tok\"", 2, "req-ask-a")});
  EXPECT_EQ(s.session.next_deadline(), s.start + seconds(11));
  // A loop that slept through several intervals sends one notification for them.
  s.session.time_passed(s.start + seconds(32));
  EXPECT_EQ(s.written(), (Lines{progress_line("\"tok\"", 3, "req-ask-a"), progress_line("7", 2, "req-ask-b")}));
  EXPECT_EQ(s.session.next_deadline(), s.start + seconds(35));
  // At the end the answer, not one more notification.
  s.session.time_passed(s.start + seconds(40));
  EXPECT_EQ(s.written(),
            (Lines{pending_line(1, "req-ask-a"), pending_line(2, "req-ask-b"), pending_line(3, "req-ask-c")}));
}

TEST(WaitingCalls, ATokenThatIsNeitherAStringNorAWholeNumberGetsNoProgress) {
  for (const std::string token : {"null", "1.5", "true", "{\"a\":1}", "[1]"}) {
    Stand s;
    s.session.take_line(get_line(1, "ask-a", ",\"wait_seconds\":10", with_token(token)), s.start);
    s.session.time_passed(s.start + seconds(10));
    EXPECT_EQ(s.written(), Lines{pending_line(1, "req-ask-a")}) << token;
  }
}

TEST(WaitingCalls, ACancelledCallGetsNoAnswerAndOtherCallsWaitOn) {
  Stand s;
  s.session.take_line(get_line(1, "ask-a", ",\"wait_seconds\":30", with_token("\"t1\"")), s.start);
  s.session.take_line(get_line(2, "ask-b", ",\"wait_seconds\":30"), s.start);
  EXPECT_EQ(s.written(), Lines{progress_line("\"t1\"", 1, "req-ask-a")});
  s.session.take_line(cancel_line("\"1\""), s.start);  // another id: the string "1"
  s.session.take_line(cancel_line("9"), s.start);
  EXPECT_EQ(s.session.waiting(), 2u);
  s.session.take_line(cancel_line("1"), s.start);
  EXPECT_EQ(s.session.waiting(), 1u);
  s.answers["req-ask-a"] = "a";
  s.session.folder_changed();
  s.session.time_passed(s.start + seconds(30));
  EXPECT_EQ(s.written(), Lines{pending_line(2, "req-ask-b")});
}

TEST(WaitingCalls, WaitSecondsMustBeAWholeNumberFromZeroTo600) {
  const std::string invalid =
      "\"error\":{\"code\":-32602,\"message\":\"invalid params: wait_seconds must be a whole number from 0 to 600\"}";
  struct Case {
    std::string argument;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{{"0", true},
                                         {"600", true},
                                         {"30.0", true},
                                         {"1e2", true},
                                         {"601", false},
                                         {"-1", false},
                                         {"1.5", false},
                                         {"\"30\"", false},
                                         {"null", false},
                                         {"true", false},
                                         {"[30]", false},
                                         {"18446744073709551616", false}}) {
    Stand s;
    s.session.take_line(get_line(4, "api", ",\"wait_seconds\":" + c.argument), s.start);
    const Lines written = s.written();
    ASSERT_EQ(written.size(), 1u) << c.argument;
    EXPECT_EQ(written[0].find(invalid) != std::string::npos, !c.valid) << c.argument << ": " << written[0];
  }
}

TEST(WaitingCalls, WithoutWaitSecondsTheConfiguredWaitAppliesAndZeroAnswersAtOnce) {
  Stand s;
  s.session.take_line(get_line(1, "ask-a"), s.start);
  s.session.take_line(get_line(2, "ask-b", ",\"wait_seconds\":0"), s.start);
  EXPECT_EQ(s.written(), (Lines{pending_line(1, "req-ask-a"), pending_line(2, "req-ask-b")}));
  s.default_wait = 5;
  s.session.take_line(get_line(3, "ask-c"), s.start);
  s.session.take_line(get_line(4, "ask-d", ",\"wait_seconds\":0"), s.start);
  EXPECT_EQ(s.written(), Lines{pending_line(4, "req-ask-d")});
  EXPECT_EQ(s.session.next_deadline(), s.start + seconds(5));
  // A hand-edited configuration beyond the range waits no longer than a call may ask for.
  s.default_wait = 100000;
  s.session.take_line(get_line(5, "ask-e"), s.start);
  s.session.time_passed(s.start + seconds(600));
  EXPECT_EQ(s.written(), (Lines{pending_line(3, "req-ask-c"), pending_line(5, "req-ask-e")}));
}

TEST(WaitingCalls, TheSeventeenthCallAnswersAtOnce) {
  Stand s;
  for (int id = 1; id <= 17; ++id)
    s.session.take_line(get_line(id, "ask-" + std::to_string(id), ",\"wait_seconds\":30"), s.start);
  EXPECT_EQ(s.session.waiting(), 16u);
  EXPECT_EQ(s.written(), Lines{pending_line(17, "req-ask-17")});
  s.answers["req-ask-3"] = "three";
  s.session.folder_changed();
  EXPECT_EQ(s.written(), Lines{value_line(3, "three")});
  s.session.take_line(get_line(18, "ask-18", ",\"wait_seconds\":30"), s.start);  // room again
  EXPECT_EQ(s.written(), Lines{});
  EXPECT_EQ(s.session.waiting(), 16u);
}

TEST(WaitingCalls, ARequestThatNeedsNoHumanNeverWaits) {
  Stand s;
  s.session.take_line(get_line(1, "db", ",\"wait_seconds\":30", with_token("\"t\"")), s.start);
  EXPECT_EQ(s.written(), Lines{value_line(1, "value of db")});
  EXPECT_EQ(s.session.waiting(), 0u);
  EXPECT_TRUE(s.asked.empty());
}

}  // namespace
}  // namespace kestrune::mcp
