#include "mcp/loop.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/discover.hpp"
#include "mcp/protocol.hpp"
#include "mcp/wording.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/memory.hpp"
#include "platform/watch.hpp"
#include "text/utf8.hpp"

namespace kestrune::mcp {
namespace {

using json::Value;

// A request line is kept in memory up to this many bytes. Real requests are a few hundred bytes;
// a longer line is read through to its end without keeping it and skipped.
constexpr std::size_t kMaxLineBytes = 1u << 20;

// Lines from the input; the final "\n" and one "\r" before it are removed. Lines longer than
// kMaxLineBytes are skipped.
class LineReader {
 public:
  explicit LineReader(const MessageStreams& streams) : streams_(streams) {}

  // False at end of input with nothing read, or on a read failure.
  bool next(std::string& line) {
    for (;;) {
      if (const auto newline = buffer_.find('\n', scanned_); newline != std::string::npos) {
        const bool skip = overlong_ || newline > kMaxLineBytes + 1;
        overlong_ = false;
        if (!skip) line.assign(buffer_, 0, newline);
        buffer_.erase(0, newline + 1);
        scanned_ = 0;
        if (skip) continue;
        if (line.ends_with('\r')) line.pop_back();
        if (line.size() > kMaxLineBytes) continue;
        return true;
      }
      if (buffer_.size() > kMaxLineBytes + 1) {
        overlong_ = true;  // the rest of this line is read and dropped as it comes
        buffer_.clear();
      }
      scanned_ = buffer_.size();
      char chunk[65536];
      const std::optional<std::size_t> read = streams_.read(chunk);
      if (!read) return false;
      const std::size_t n = *read;
      if (n == 0) {
        if (buffer_.empty() || overlong_) return false;
        line.swap(buffer_);
        buffer_.clear();
        scanned_ = 0;
        if (line.ends_with('\r')) line.pop_back();
        return line.size() <= kMaxLineBytes;
      }
      buffer_.append(chunk, n);
    }
  }

 private:
  const MessageStreams& streams_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no "\n"
  bool overlong_ = false;    // the line being read is already too long; its start was dropped
};

std::string string_member(const Value& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The member `key` when it is an object, else an empty object.
Value object_member(const Value& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : Value::object();
}

constexpr std::string_view kWaitSecondsInvalid = "invalid params: wait_seconds must be a whole number from 0 to 600";

// get_secret's optional wait_seconds: a whole number from 0 to kMaxWaitSeconds (30.0 is one, as
// JSON Schema counts it). Nothing when absent; false when given otherwise.
bool read_wait_seconds(const Value& arguments, std::optional<std::uint64_t>& seconds) {
  const auto it = arguments.find("wait_seconds");
  if (it == arguments.end()) return true;
  if (it->is_number_integer()) {  // signed or unsigned
    if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return false;
    if (it->get<std::uint64_t>() > kMaxWaitSeconds) return false;
    seconds = it->get<std::uint64_t>();
    return true;
  }
  // A fraction or exponent arrives as its source text (json/value.hpp), or as a float when built here.
  double given = -1;
  if (const auto raw = json::raw_number_text(*it)) {
    const auto [end, error] = std::from_chars(raw->data(), raw->data() + raw->size(), given);
    if (error != std::errc() || end != raw->data() + raw->size()) return false;
  } else if (it->is_number_float()) {
    given = it->get<double>();
  }
  if (!(given >= 0 && given <= static_cast<double>(kMaxWaitSeconds) && std::floor(given) == given)) return false;
  seconds = static_cast<std::uint64_t>(given);
  return true;
}

// A progress token as the MCP standard allows it: a string or a whole number.
std::optional<Value> progress_token_of(const Value& params) {
  const Value meta = object_member(params, "_meta");
  const auto it = meta.find("progressToken");
  if (it == meta.end() || !(it->is_string() || it->is_number_integer())) return std::nullopt;
  return *it;
}

constexpr std::string_view kNameInvalid = "invalid arguments: name must be a string, the name of a secret";
// A message with no method that carries a result or an error is a response: this server sends no
// requests, so there is nothing to answer (2024-11-05 answers it as an unknown method, as it always did).
bool is_response(const Value& message) {
  return !message.contains("method") && (message.contains("result") || message.contains("error"));
}

// A get_secret call that asked the human and may wait for the answer, or that runs as a task.
struct WaitRequest {
  std::string name;
  std::optional<std::uint64_t> seconds;  // wait_seconds, when given
  std::optional<Value> progress_token;
  std::optional<SecretReply> reply;
  Revision revision = kFirstRevision;
  bool as_task = false;
  bool task_asked = false;  // 2025-11-25: the client asked for a task
  std::optional<std::chrono::milliseconds> task_keep;
};

Value worded(const Value& id, SecretReply reply, Revision revision) {
  if (reply.answer) return word_answer(id, *reply.answer, revision);
  return std::move(*reply.response);
}

// 2025-11-25's task augmentation: `params.task`, an object, with the time to live asked in `ttl`.
bool task_asked(const Value& params, std::optional<std::chrono::milliseconds>& keep) {
  const auto task = params.find("task");
  if (task == params.end() || !task->is_object()) return false;
  if (const auto ttl = task->find("ttl"); ttl != task->end() && ttl->is_number() && ttl->get<double>() >= 0) {
    keep = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ttl->get<double>(), 1e12)));
  }
  return true;
}

// The response to a request, or nothing for a request that gets none. With `wait`, a get_secret
// call whose reply names a request for the human is not answered, nor one that runs as a task: its
// reply is left in `wait`. An initialize sets `session`, the revision the session speaks.
std::optional<Value> respond(const Value& request, const ToolHandlers& tools, WaitRequest* wait, Revision& session) {
  const auto id_it = request.find("id");
  if (id_it == request.end()) return std::nullopt;  // notifications are never answered
  const Value& id = *id_it;
  const Exchange exchange = exchange_of(request, session);
  if (exchange.revision != Revision::k2024_11_05 && is_response(request)) return std::nullopt;

  const std::string method = string_member(request, "method");
  if (method == "initialize") {
    const Value params = object_member(request, "params");
    const auto asked = params.find("protocolVersion");
    session = negotiate_revision(asked != params.end() && asked->is_string()
                                     ? std::optional<std::string_view>(asked->get_ref<const std::string&>())
                                     : std::nullopt);
    return rpc_result(id, initialize_result(session));
  }
  if (exchange.unsupported) return unsupported_revision(id, *exchange.unsupported);
  const Revision revision = exchange.revision;
  if (method == "server/discover") return rpc_result(id, discover_result());
  if (method == "tools/list") return rpc_result(id, tools_list_result(revision));
  // The MCP standard has every receiver answer a ping with an empty result: a client's liveness
  // check must not fail on us.
  if (method == "ping") return rpc_result(id, finished_result(Value::object(), revision));
  if (method != "tools/call") return rpc_error(id, kMethodNotFound, "unknown method: " + method);

  const Value params = object_member(request, "params");
  const std::string tool = string_member(params, "name");
  if (tool == "list_secrets" && tools.list_secrets) return worded(id, tools.list_secrets(id), revision);
  if (tool != "get_secret" || !tools.get_secret) return unknown_tool(id, tool, revision);
  const Value arguments = object_member(params, "arguments");
  // 2024-11-05 runs the pipeline with the empty name; later revisions say what is wrong.
  if (revision != Revision::k2024_11_05) {
    const auto name = arguments.find("name");
    if (name == arguments.end() || !name->is_string()) return invalid_arguments(id, kNameInvalid, revision);
  }
  std::optional<std::uint64_t> seconds;
  if (!read_wait_seconds(arguments, seconds)) {
    if (revision == Revision::k2024_11_05) return rpc_error(id, kInvalidParams, kWaitSecondsInvalid);
    return invalid_arguments(id, kWaitSecondsInvalid, revision);
  }
  std::optional<std::chrono::milliseconds> keep;
  const bool asked_task = has_experimental_tasks(revision) && task_asked(params, keep);
  SecretReply reply = tools.get_secret(id, string_member(arguments, "name"));
  // From 2026-07-28 the server chooses: a task only where there is something to wait for, and not
  // for a host that waits on the call itself (it asked to be told of its progress).
  const bool host_waits = progress_token_of(params).has_value();
  const bool as_task =
      asked_task || (is_per_request(revision) && exchange.tasks_declared && !host_waits && !reply.request_id.empty());
  if (wait == nullptr || (reply.request_id.empty() && !as_task)) return worded(id, std::move(reply), revision);
  *wait = WaitRequest{string_member(arguments, "name"),
                      seconds,
                      progress_token_of(params),
                      std::move(reply),
                      revision,
                      as_task,
                      asked_task,
                      keep};
  return std::nullopt;
}

std::optional<Value> parse_request(std::string_view line) {
  const std::string_view text = text::trim_white_space(line);
  if (text.empty()) return std::nullopt;
  auto request = json::parse(text, json::RepeatedKeys::kLastWins);
  if (!request || !request->is_object()) return std::nullopt;
  return std::move(*request);
}

std::string waiting_message(const std::string& request_id) {
  return "waiting for approval of " + request_id + ": run kestrune-mcp approve " + request_id +
         ", or answer in kestrune-mcp watch";
}

// Lines read from the input on a thread of their own, handed to the loop through a wake-up:
// the loop can then wait for input, the folder and a deadline at once (a pipe cannot be waited
// for on Windows). The thread only reads; every decision and every write stays with the loop.
class InputLines {
 public:
  InputLines(platform::WakeUp& wake, const MessageStreams& streams)
      : wake_(wake), streams_(streams), thread_([this] { read_all(); }) {}
  InputLines(const InputLines&) = delete;
  InputLines& operator=(const InputLines&) = delete;
  // Only once ended() was seen: the thread has nothing left to do.
  ~InputLines() { thread_.join(); }

  // The lines read so far, in order; `ended` when no more will come.
  std::deque<std::string> take(bool& ended) {
    std::deque<std::string> lines;
    {
      const std::lock_guard lock(mutex_);
      lines.swap(lines_);
      ended = ended_;
    }
    room_.notify_one();
    return lines;
  }

 private:
  // The reader stays this many lines ahead at most, so a flood of input waits in the pipe as it
  // did when lines were read one at a time.
  static constexpr std::size_t kMaxAhead = 64;

  void read_all() {
    LineReader reader(streams_);
    std::string line;
    while (reader.next(line)) {
      if (!text::is_valid_utf8(line)) break;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return lines_.size() < kMaxAhead; });
        lines_.push_back(std::move(line));
      }
      wake_.signal();
    }
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
    }
    wake_.signal();
  }

  platform::WakeUp& wake_;
  const MessageStreams& streams_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<std::string> lines_;
  bool ended_ = false;
  std::thread thread_;  // last: starts once everything it uses is there
};

// Unbuffered: each message is flushed as soon as written. A host that went away is no reason to
// stop; the input's end ends the loop. A response may hand out a value: none of its copies
// outlives the write.
void write_message(const MessageStreams& streams, Value& message) {
  std::string text = json::write_compact(message);
  // The line in one buffer of its exact size, so one write carries it and no grown-out copy is left.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  streams.write(line);
  platform::wipe_string(line);
  platform::wipe_string(text);
  json::wipe_strings(message);
}

// One write per line, so that lines of two processes sharing a terminal never interleave.
// Standard output bypasses the C library's buffer, which would keep a copy of the value.
void write_standard_output_line(std::string_view line) { (void)platform::write_standard_output(line); }

}  // namespace

std::optional<Value> answer_line(std::string_view line, const ToolHandlers& tools) {
  const auto request = parse_request(line);
  if (!request) return std::nullopt;
  Revision session = kFirstRevision;
  return respond(*request, tools, nullptr, session);
}

void Session::take_line(std::string_view line, Clock::time_point now) {
  const auto request = parse_request(line);
  if (!request) return;
  if (!request->contains("id")) {
    if (string_member(*request, "method") == "notifications/cancelled") {
      const Value params = object_member(*request, "params");
      if (const auto named = params.find("requestId"); named != params.end()) cancel(*named);
    }
    return;
  }
  const std::string method = string_member(*request, "method");
  if (method.starts_with("tasks/")) {
    const Exchange exchange = exchange_of(*request, revision_);
    if (exchange.unsupported) return send(unsupported_revision(*request->find("id"), *exchange.unsupported));
    if (answer_task_request(*request, method, exchange.revision, exchange.tasks_declared, now)) return;
  }
  WaitRequest wait;
  const bool may_wait = tools_.ask_again != nullptr;
  if (auto response = respond(*request, tools_, may_wait ? &wait : nullptr, revision_))
    return send(std::move(*response));
  if (!wait.reply) return;
  const Value& id = *request->find("id");
  std::uint64_t seconds = 0;
  if (wait.seconds) {
    seconds = *wait.seconds;
  } else if (wait.as_task) {
    seconds = kMaxWaitSeconds;  // a task is polled in short calls: it may wait as long as any call may
  } else {
    seconds = std::min(wait.reply->default_wait_seconds, kMaxWaitSeconds);
  }
  WaitingCall call{id,
                   std::move(wait.name),
                   std::move(wait.progress_token),
                   std::move(*wait.reply),
                   now + std::chrono::seconds(seconds),
                   now,
                   0,
                   wait.revision,
                   {}};
  const bool room = waiting_.size() < kMaxWaitingCalls;
  // A task the client asked for is made even when there is nothing (or no room) to wait for: it is
  // then finished at once.
  if (wait.task_asked || (wait.as_task && room && seconds > 0))
    return start_task(id, std::move(call), wait.task_keep, now);
  if (seconds == 0 || !room) return send_reply(id, std::move(call.reply), call.revision);
  start_waiting(std::move(call), now);
}

void Session::send_reply(const Value& id, SecretReply reply, Revision revision) {
  send(worded(id, std::move(reply), revision));
}

void Session::mark_wait(const WaitingCall& call, std::optional<Clock::time_point> now) {
  if (!tools_.wait_marked || call.reply.request_id.empty()) return;
  std::uint64_t until = 0;
  if (now) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(call.ends - *now).count();
    until = platform::unix_now() + static_cast<std::uint64_t>(std::max<std::int64_t>(left, 0));
  }
  tools_.wait_marked(call.reply.request_id, until);
}

void Session::start_waiting(WaitingCall call, Clock::time_point now) {
  mark_wait(call, now);
  waiting_.push_back(std::move(call));
  WaitingCall& started = waiting_.back();
  if (started.progress_token) send_progress(started);
  started.next_progress = now + kProgressInterval;
}

void Session::send_progress(WaitingCall& call) {
  ++call.progress;
  send(Value{{"jsonrpc", "2.0"},
             {"method", "notifications/progress"},
             {"params", Value{{"message", waiting_message(call.reply.request_id)},
                              {"progress", call.progress},
                              {"progressToken", *call.progress_token}}}});
}

void Session::cancel(const Value& request_id) {
  // No response for a cancelled call; its request stays queued for the human. A task is cancelled
  // with tasks/cancel, never by this notification.
  std::erase_if(waiting_, [&](const WaitingCall& call) {
    if (!call.task_id.empty() || call.id != request_id) return false;
    if (tools_.wait_ended) tools_.wait_ended(call.name, WaitEnd::kCancelled);
    mark_wait(call, std::nullopt);
    return true;
  });
}

void Session::input_closed() {
  for (const WaitingCall& call : waiting_) {
    if (tools_.wait_ended) tools_.wait_ended(call.name, WaitEnd::kInputClosed);
    mark_wait(call, std::nullopt);
  }
  waiting_.clear();
  for (Task& task : tasks_) {
    if (task.fixed_result) json::wipe_strings(*task.fixed_result);
  }
  tasks_.clear();  // every answer kept is wiped with it
}

void Session::finish_wait(std::size_t index, SecretReply reply, Clock::time_point now) {
  WaitingCall call = std::move(waiting_[index]);
  waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
  if (call.task_id.empty()) return send_reply(call.id, std::move(reply), call.revision);
  if (Task* task = find_task(call.task_id)) complete_task(*task, std::move(reply), now);
}

void Session::folder_changed(Clock::time_point now) {
  for (std::size_t i = 0; i < waiting_.size();) {
    WaitingCall& call = waiting_[i];
    std::optional<SecretReply> again = tools_.ask_again(call.id, call.name, call.reply.request_id);
    if (!again) {
      ++i;
    } else if (!again->request_id.empty()) {
      call.reply = std::move(*again);  // a new request for the human: wait for that one
      if (Task* task = find_task(call.task_id)) task->status_message = waiting_message(call.reply.request_id);
      ++i;
    } else {
      finish_wait(i, std::move(*again), now);
    }
  }
}

void Session::time_passed(Clock::time_point now) {
  for (std::size_t i = 0; i < waiting_.size();) {
    WaitingCall& call = waiting_[i];
    if (call.ends > now) {
      ++i;
      continue;
    }
    // An answer that came just now wins over the time running out.
    std::optional<SecretReply> again = tools_.ask_again(call.id, call.name, call.reply.request_id);
    if (!again && tools_.wait_ended) tools_.wait_ended(call.name, WaitEnd::kTimedOut);
    if (!again) mark_wait(call, std::nullopt);
    SecretReply reply = again ? std::move(*again) : std::move(call.reply);
    finish_wait(i, std::move(reply), now);
  }
  for (WaitingCall& call : waiting_) {
    if (!call.progress_token || call.next_progress > now) continue;
    send_progress(call);
    // Due every interval from the start; a loop that slept through some sends one for them all.
    while (call.next_progress <= now) call.next_progress += kProgressInterval;
  }
  forget_tasks(now);
}

std::optional<Clock::time_point> Session::next_deadline() const {
  std::optional<Clock::time_point> next;
  const auto consider = [&next](Clock::time_point due) {
    if (!next || due < *next) next = due;
  };
  for (const WaitingCall& call : waiting_) {
    Clock::time_point due = call.ends;
    if (call.progress_token) due = std::min(due, call.next_progress);
    consider(due);
  }
  for (const Task& task : tasks_) {
    if (task.status != TaskStatus::kWorking) consider(task.forgotten);
  }
  return next;
}

Task* Session::find_task(std::string_view id) {
  if (id.empty()) return nullptr;
  const auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const Task& t) { return t.id == id; });
  return it == tasks_.end() ? nullptr : &*it;
}

void Session::start_task(const Value& id, WaitingCall call, std::optional<std::chrono::milliseconds> keep,
                         Clock::time_point now) {
  Task task;
  task.id = new_task_id();
  task.revision = call.revision;
  task.created = now;
  task.created_unix = task.updated_unix = platform::unix_now();
  task.asked_keep = keep;
  task.wait_ends = call.ends;
  const bool waits = !call.reply.request_id.empty() && call.ends > now && waiting_.size() < kMaxWaitingCalls;
  if (waits) {
    task.status_message = waiting_message(call.reply.request_id);
    call.task_id = task.id;
    mark_wait(call, now);
    waiting_.push_back(std::move(call));
    tasks_.push_back(std::move(task));
    send(rpc_result(id, created_task_result(tasks_.back(), now)));
  } else {
    // Nothing to wait for (or no room): finished before the host hears of it.
    tasks_.push_back(std::move(task));
    Task& made = tasks_.back();
    const std::string made_id = made.id;
    complete_task(made, std::move(call.reply), now, false);
    if (Task* kept = find_task(made_id)) send(rpc_result(id, created_task_result(*kept, now)));
  }
  // Finished tasks beyond the bound go, oldest first.
  std::size_t finished = 0;
  for (const Task& t : tasks_) finished += t.status != TaskStatus::kWorking;
  for (auto it = tasks_.begin(); finished > kMaxFinishedTasks && it != tasks_.end();) {
    if (it->status == TaskStatus::kWorking) {
      ++it;
      continue;
    }
    if (it->fixed_result) json::wipe_strings(*it->fixed_result);
    it = tasks_.erase(it);
    --finished;
  }
}

void Session::complete_task(Task& task, SecretReply reply, Clock::time_point now, bool told) {
  task.status = TaskStatus::kCompleted;
  task.updated_unix = platform::unix_now();
  task.forgotten = now + task_keep(task);
  task.status_message = reply.answer && (reply.answer->kind == ToolAnswer::Kind::kRefusal ||
                                         reply.answer->kind == ToolAnswer::Kind::kFailure)
                            ? reply.answer->text
                            : std::string();
  if (reply.answer) {
    task.answer = std::move(*reply.answer);
  } else if (reply.response) {
    auto result = reply.response->find("result");
    task.fixed_result = result != reply.response->end() ? std::move(*result) : Value::object();
    json::wipe_strings(*reply.response);
  }
  if (told && has_experimental_tasks(task.revision)) send(task_status_notification(task, now));
  for (const Value& waiter : std::exchange(task.result_waiters, {}))
    send(rpc_result(waiter, task_payload_result(task)));
}

void Session::end_task(Task& task, TaskStatus status, Clock::time_point now) {
  task.status = status;
  task.updated_unix = platform::unix_now();
  task.forgotten = now + task_keep(task);
  task.status_message = "cancelled by the client; the request stays queued for the person";
  if (has_experimental_tasks(task.revision)) send(task_status_notification(task, now));
  for (const Value& waiter : std::exchange(task.result_waiters, {})) {
    send(rpc_error(waiter, kInvalidParams, "task " + task.id + " was cancelled"));
  }
}

void Session::forget_tasks(Clock::time_point now) {
  std::erase_if(tasks_, [now](Task& task) {
    if (task.status == TaskStatus::kWorking || task.forgotten > now) return false;
    if (task.fixed_result) json::wipe_strings(*task.fixed_result);
    return true;  // its answer, the value with it, is wiped as it goes
  });
}

bool Session::answer_task_request(const Value& request, const std::string& method, Revision revision,
                                  bool tasks_declared, Clock::time_point now) {
  const bool modern = is_per_request(revision);
  if (!modern && !has_experimental_tasks(revision)) return false;  // no tasks in this revision
  static constexpr std::array kModern{"tasks/get", "tasks/update", "tasks/cancel"};
  static constexpr std::array kExperimental{"tasks/get", "tasks/result", "tasks/list", "tasks/cancel"};
  const auto offered = [&](const auto& methods) {
    return std::find(methods.begin(), methods.end(), method) != methods.end();
  };
  if (!(modern ? offered(kModern) : offered(kExperimental))) return false;
  const Value& id = *request.find("id");
  forget_tasks(now);
  if (modern && !tasks_declared) {
    send(Value{{"error",
                Value{{"code", kMissingClientCapability},
                      {"data", Value{{"requiredCapabilities",
                                      Value{{"extensions", Value{{std::string(kTasksExtension), Value::object()}}}}}}},
                      {"message", "missing required client capability: the tasks extension"}}},
               {"id", id},
               {"jsonrpc", "2.0"}});
    return true;
  }
  if (method == "tasks/list") {
    Value listed = Value::array();
    for (const Task& task : tasks_) {
      if (task.revision == revision) listed.push_back(task_object(task, now));
    }
    send(rpc_result(id, Value{{"tasks", std::move(listed)}}));
    return true;
  }
  const std::string task_id = string_member(object_member(request, "params"), "taskId");
  Task* task = find_task(task_id);
  if (task == nullptr) {
    send(rpc_error(id, kInvalidParams, "task not found (unknown, or its answer is gone): " + task_id));
    return true;
  }
  if (method == "tasks/get") {
    send(rpc_result(id, get_task_result(*task, now)));
  } else if (method == "tasks/update") {
    send(rpc_result(id, finished_result(Value::object(), revision)));  // it never asks the client anything
  } else if (method == "tasks/result") {
    if (task->status == TaskStatus::kWorking) {
      task->result_waiters.push_back(id);  // answered once it finishes
    } else if (task->status == TaskStatus::kCompleted) {
      send(rpc_result(id, task_payload_result(*task)));
    } else {
      send(rpc_error(id, kInvalidParams, "task " + task->id + " was cancelled"));
    }
  } else if (task->status != TaskStatus::kWorking) {  // tasks/cancel of a finished task
    if (modern) {
      send(rpc_result(id, finished_result(Value::object(), revision)));
    } else {
      send(rpc_error(id, kInvalidParams, "task " + task->id + " has already finished"));
    }
  } else {
    std::erase_if(waiting_, [&](const WaitingCall& call) {
      if (call.task_id != task->id) return false;
      if (tools_.wait_ended) tools_.wait_ended(call.name, WaitEnd::kCancelled);
      mark_wait(call, std::nullopt);
      return true;
    });
    end_task(*task, TaskStatus::kCancelled, now);
    send(rpc_result(id, modern ? finished_result(Value::object(), revision) : task_object(*task, now)));
  }
  return true;
}

MessageStreams standard_streams() { return {platform::read_standard_input, write_standard_output_line}; }

void run_mcp_loop(const ToolHandlers& tools, const std::string& watched_folder, const MessageStreams& streams) {
  platform::FolderWatch folder(watched_folder);
  platform::WakeUp wake;
  Session session(tools, [&streams](Value& message) { write_message(streams, message); });
  InputLines input(wake, streams);
  for (;;) {
    bool ended = false;
    const std::deque<std::string> lines = input.take(ended);
    for (const std::string& line : lines) session.take_line(line, Clock::now());
    // Calls still waiting end unanswered: the host that asked has gone.
    if (ended) return session.input_closed();
    if (!lines.empty() && tools.on_idle) tools.on_idle();
    session.time_passed(Clock::now());
    std::optional<std::chrono::milliseconds> timeout;
    if (const auto deadline = session.next_deadline()) {
      timeout = std::max(std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()),
                         std::chrono::milliseconds(0));
    }
    if (folder.wait_for(wake, session.waiting() > 0, timeout) == platform::WaitEnd::kChanged) session.folder_changed();
  }
}

}  // namespace kestrune::mcp
