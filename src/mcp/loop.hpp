// The JSON-RPC line loop: one request per line on its input (standard input, or a connection of a
// confined agent's broker), one response line per request.
// A get_secret call that asks the human may wait for the answer while every other request is
// answered at once, so responses can come out of order.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "mcp/answer.hpp"
#include "mcp/revisions.hpp"
#include "mcp/tasks.hpp"
#include "policy/config.hpp"

namespace kestrune::mcp {

using Clock = std::chrono::steady_clock;

// The longest wait a get_secret call may ask for, the same as the configuration's.
inline constexpr std::uint64_t kMaxWaitSeconds = policy::kMaxApprovalWaitSecs;
// Calls and tasks waiting at once in one server; one more is answered at once, as if it had not
// asked to wait.
inline constexpr std::size_t kMaxWaitingCalls = 16;
// How often a waiting call that carries a progress token is told it still waits.
inline constexpr std::chrono::seconds kProgressInterval{10};

// A tool's answer, and the request for the human it names when it is "confirmation required":
// either what the call came to (worded for the call's revision when it is sent) or a response
// already worded.
struct SecretReply {
  SecretReply(json::Value response, std::string request_id = {})  // NOLINT: a plain answer converts
      : response(std::move(response)), request_id(std::move(request_id)) {}
  SecretReply(ToolAnswer answer)  // NOLINT: so does an answer as data
      : answer(std::move(answer)), request_id(this->answer->request_id) {}
  std::optional<json::Value> response;
  std::optional<ToolAnswer> answer;
  std::string request_id;  // empty: the answer is final
  // How long the call waits for the human when it gives no wait_seconds: the configuration's
  // approval_wait_secs as the decision read it, so that a request reads the configuration once.
  // 0: it does not wait.
  std::uint64_t default_wait_seconds = 0;
};

// How a wait ended without an answer from the person.
enum class WaitEnd {
  kTimedOut,     // its time ran out
  kCancelled,    // the client cancelled the call or the task
  kInputClosed,  // the input ended while it waited
};

// What the loop hands tool calls to. The loop itself knows no vault, policy or bridge.
struct ToolHandlers {
  std::function<SecretReply(const json::Value& id)> list_secrets;
  std::function<SecretReply(const json::Value& id, const std::string& name)> get_secret;
  // Asked for a waiting call when the folder changed, and once more when its time is up: nothing
  // while `request_id` still waits for the human, else the reply a fresh call gives now (which may
  // name a new request). Without it no call waits.
  std::function<std::optional<SecretReply>(const json::Value& id, const std::string& name,
                                           const std::string& request_id)>
      ask_again;
  // Told once for each wait (a call's or a task's) that ends without an answer, for the trail.
  std::function<void(const std::string& name, WaitEnd end)> wait_ended;
  // Told when a wait for `request_id` starts (`until`: the Unix second it ends at the latest) and
  // when it ends without an answer (0), so that the person is shown whether a call waits for it.
  std::function<void(const std::string& request_id, std::uint64_t until)> wait_marked;
  // Called after the responses to the lines read so far have been written and flushed: the moment
  // for work that should not sit between a request and its response.
  std::function<void()> on_idle;
};

// The loop's decisions without its input, output or clock: lines, folder changes and the passing
// of time go in, and every message comes out through `write` in the order it is to be sent.
class Session {
 public:
  // Writes one message whole and then wipes it (it may hand out a value).
  using Writer = std::function<void(json::Value& message)>;

  Session(const ToolHandlers& tools, Writer write) : tools_(tools), write_(std::move(write)) {}

  // One line of input: its response written now, a get_secret call or task that starts to wait, or
  // a notification (a cancellation ends the wait it names, with no response).
  void take_line(std::string_view line, Clock::time_point now);
  // The input ended: every call and task still waiting ends unanswered (the host has gone).
  void input_closed();
  // The folder of the queue changed: each waiting call asks again, and the answered ones are answered
  // (a task's answer kept from `now` on).
  void folder_changed(Clock::time_point now = Clock::now());
  // Waits whose time is up are asked once more and answered; due progress notifications are sent.
  void time_passed(Clock::time_point now);
  // When time_passed next has something to do; nothing while no call waits.
  std::optional<Clock::time_point> next_deadline() const;
  std::size_t waiting() const { return waiting_.size(); }
  // Tasks known now, working or finished and not yet forgotten.
  std::size_t tasks() const { return tasks_.size(); }
  // The revision an initialize agreed on (the first before any).
  Revision revision() const { return revision_; }

 private:
  struct WaitingCall {
    json::Value id;
    std::string name;
    std::optional<json::Value> progress_token;
    SecretReply reply;  // the answer if the time runs out now
    Clock::time_point ends;
    Clock::time_point next_progress;
    std::uint64_t progress = 0;
    Revision revision = kFirstRevision;
    std::string task_id;  // empty: a call answered when its wait ends; else the task it works for
  };

  void start_waiting(WaitingCall call, Clock::time_point now);
  // Tells wait_marked of `call`'s wait: started (with `now`) or ended without an answer.
  void mark_wait(const WaitingCall& call, std::optional<Clock::time_point> now);
  void send_progress(WaitingCall& call);
  void cancel(const json::Value& request_id);
  // The wait at `index` is over with `reply`: the call is answered, or its task completed.
  void finish_wait(std::size_t index, SecretReply reply, Clock::time_point now);
  void start_task(const json::Value& id, WaitingCall call, std::optional<std::chrono::milliseconds> keep,
                  Clock::time_point now);
  // `told`: the host knows of the task already, and is told of its new status.
  void complete_task(Task& task, SecretReply reply, Clock::time_point now, bool told = true);
  void end_task(Task& task, TaskStatus status, Clock::time_point now);
  bool answer_task_request(const json::Value& request, const std::string& method, Revision revision,
                           bool tasks_declared, Clock::time_point now);
  Task* find_task(std::string_view id);
  void forget_tasks(Clock::time_point now);
  void send(json::Value message) { write_(message); }
  void send_reply(const json::Value& id, SecretReply reply, Revision revision);

  const ToolHandlers& tools_;
  Writer write_;
  std::vector<WaitingCall> waiting_;
  std::vector<Task> tasks_;
  Revision revision_ = kFirstRevision;
};

// The two byte streams a loop runs on: standard input and output for the server a host started, one
// connection for each session of a confined agent's broker.
struct MessageStreams {
  // Up to `buffer.size()` bytes: the count read, 0 at the end of input, nothing when it fails.
  std::function<std::optional<std::size_t>(std::span<char> buffer)> read;
  // One line, its line feed included, written whole and at once; a failure is not reported.
  std::function<void(std::string_view line)> write;
};

// Standard input and standard output.
MessageStreams standard_streams();

// Reads requests from `streams` and writes responses to it until the input ends, a read fails, or
// a line is not valid UTF-8; calls that still wait then end unanswered. Waiting calls are woken by
// changes in `watched_folder` (the folder of the queue) and by their deadlines, never by looking
// again and again. Writes nothing else, anywhere.
void run_mcp_loop(const ToolHandlers& tools, const std::string& watched_folder,
                  const MessageStreams& streams = standard_streams());

// The response to one request line, or nothing for lines that get no answer (blank, not JSON,
// not an object, no id); a get_secret call is answered as if it did not wait, in a session that
// had no initialize. Exposed for tests.
std::optional<json::Value> answer_line(std::string_view line, const ToolHandlers& tools);

}  // namespace kestrune::mcp
