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
#include "mcp/protocol.hpp"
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

// A get_secret call that asked the human and may wait for the answer.
struct WaitRequest {
  std::string name;
  std::optional<std::uint64_t> seconds;  // wait_seconds, when given
  std::optional<Value> progress_token;
  std::optional<SecretReply> reply;
};

// The response to a request, or nothing for a request that gets none. With `wait`, a get_secret
// call whose reply names a request for the human is not answered: its reply is left in `wait`.
std::optional<Value> respond(const Value& request, const ToolHandlers& tools, WaitRequest* wait) {
  const auto id_it = request.find("id");
  if (id_it == request.end()) return std::nullopt;  // notifications are never answered
  const Value& id = *id_it;

  const std::string method = string_member(request, "method");
  if (method == "initialize") return rpc_result(id, initialize_result());
  if (method == "tools/list") return rpc_result(id, tools_list_result());
  // The MCP standard has every receiver answer a ping with an empty result: a client's liveness
  // check must not fail on us.
  if (method == "ping") return rpc_result(id, Value::object());
  if (method != "tools/call") return rpc_error(id, kMethodNotFound, "unknown method: " + method);

  const Value params = object_member(request, "params");
  const std::string tool = string_member(params, "name");
  if (tool == "list_secrets" && tools.list_secrets) return tools.list_secrets(id);
  if (tool != "get_secret" || !tools.get_secret) return rpc_error(id, kMethodNotFound, "unknown tool: " + tool);
  const Value arguments = object_member(params, "arguments");
  std::optional<std::uint64_t> seconds;
  if (!read_wait_seconds(arguments, seconds)) return rpc_error(id, kInvalidParams, kWaitSecondsInvalid);
  SecretReply reply = tools.get_secret(id, string_member(arguments, "name"));
  if (wait == nullptr || reply.request_id.empty()) return std::move(reply.response);
  *wait = WaitRequest{string_member(arguments, "name"), seconds, progress_token_of(params), std::move(reply)};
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
  return respond(*request, tools, nullptr);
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
  WaitRequest wait;
  const bool may_wait = tools_.ask_again != nullptr;
  if (auto response = respond(*request, tools_, may_wait ? &wait : nullptr)) return send(std::move(*response));
  if (!wait.reply) return;
  std::uint64_t seconds = 0;
  if (wait.seconds) {
    seconds = *wait.seconds;
  } else if (tools_.default_wait_seconds) {
    seconds = std::min(tools_.default_wait_seconds(), kMaxWaitSeconds);
  }
  if (seconds == 0 || waiting_.size() >= kMaxWaitingCalls) return send(std::move(wait.reply->response));
  start_waiting(WaitingCall{*request->find("id"), std::move(wait.name), std::move(wait.progress_token),
                            std::move(*wait.reply), now + std::chrono::seconds(seconds), now, 0},
                now);
}

void Session::start_waiting(WaitingCall call, Clock::time_point now) {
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
  // No response for a cancelled call; its request stays queued for the human.
  std::erase_if(waiting_, [&](const WaitingCall& call) { return call.id == request_id; });
}

void Session::folder_changed() {
  for (std::size_t i = 0; i < waiting_.size();) {
    WaitingCall& call = waiting_[i];
    std::optional<SecretReply> again = tools_.ask_again(call.id, call.name, call.reply.request_id);
    if (!again) {
      ++i;
    } else if (!again->request_id.empty()) {
      call.reply = std::move(*again);  // a new request for the human: wait for that one
      ++i;
    } else {
      send(std::move(again->response));
      waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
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
    send(std::move(again ? again->response : call.reply.response));
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  for (WaitingCall& call : waiting_) {
    if (!call.progress_token || call.next_progress > now) continue;
    send_progress(call);
    // Due every interval from the start; a loop that slept through some sends one for them all.
    while (call.next_progress <= now) call.next_progress += kProgressInterval;
  }
}

std::optional<Clock::time_point> Session::next_deadline() const {
  std::optional<Clock::time_point> next;
  for (const WaitingCall& call : waiting_) {
    Clock::time_point due = call.ends;
    if (call.progress_token) due = std::min(due, call.next_progress);
    if (!next || due < *next) next = due;
  }
  return next;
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
    if (ended) return;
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
