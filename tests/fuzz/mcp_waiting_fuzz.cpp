// The line loop's handling of waiting get_secret calls, driven by a script: calls that wait (with
// and without progress tokens, valid and invalid wait_seconds), calls answered at once, pings,
// cancellations, folder changes and the passing of time, interleaved with raw lines, over a
// stand-in decision that answers a request after a number of wake-ups the input chooses.
//
// Properties: every message is one JSON object; each call is answered at most once and never
// after its cancellation; progress goes only to a waiting call with a token, rising by one; no
// more than 16 calls wait; a call that waits is answered with the value only once its request was
// answered; and when the time of every wait has run out, every call that was not cancelled has
// had its answer.
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/loop.hpp"
#include "mcp/protocol.hpp"
#include "text/utf8.hpp"

using namespace kestrune;

namespace {

// Ids and tokens of the script's own calls carry this; raw lines that do are skipped, so that the
// model below knows every call it checks.
constexpr std::string_view kMarker = "k-";

struct Call {
  bool answered = false;
  bool cancelled = false;
  bool waits_for_human = false;
  std::uint64_t asks_before_answer = 0;  // how many wake-ups the stand-in needs
  std::uint64_t asked = 0;
  std::optional<std::uint64_t> last_progress;
};

class Script {
 public:
  explicit Script(std::string_view input) : input_(input) {
    tools_.get_secret = [this](const json::Value& id, const std::string& name) -> mcp::SecretReply {
      if (!name.starts_with("ask")) return mcp::tool_text_result(id, "value");
      mcp::SecretReply reply{
          mcp::rpc_error(id, mcp::kPendingConfirmation, "confirmation required: request req-" + name), "req-" + name};
      reply.default_wait_seconds = default_wait_;
      return reply;
    };
    tools_.ask_again = [this](const json::Value& id, const std::string&,
                              const std::string&) -> std::optional<mcp::SecretReply> {
      Call* call = own_call(id);
      if (call == nullptr) return std::nullopt;  // a raw line's call: never answered before its time
      if (++call->asked < call->asks_before_answer) return std::nullopt;
      return mcp::SecretReply{mcp::tool_text_result(id, "answered")};
    };
  }

  void run() {
    while (!input_.empty()) step();
    // Every wait ends within the longest wait allowed.
    now_ += std::chrono::seconds(mcp::kMaxWaitSeconds + 1);
    session_.time_passed(now_);
    if (session_.waiting() != 0) fuzzing::fail("a call still waits after its time");
    for (const auto& [id, call] : calls_) {
      if (!call.answered && !call.cancelled) fuzzing::fail("call " + id + " was never answered");
    }
  }

 private:
  std::uint8_t byte() {
    if (input_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(input_.front());
    input_.remove_prefix(1);
    return b;
  }

  std::string new_id() { return std::string(kMarker) + std::to_string(calls_.size()); }

  Call* own_call(const json::Value& id) {
    if (!id.is_string()) return nullptr;
    const auto it = calls_.find(id.get<std::string>());
    return it == calls_.end() ? nullptr : &it->second;
  }

  void send_get(bool waits_for_human) {
    const std::uint8_t shape = byte();
    const std::string id = new_id();
    Call& call = calls_[id];
    call.waits_for_human = waits_for_human;
    call.asks_before_answer = byte() % 6;
    json::Value arguments = {{"name", waits_for_human ? "ask" + std::to_string(byte() % 4) : "open"}};
    switch (shape % 4) {
      case 0: break;  // the configured wait
      case 1: arguments["wait_seconds"] = byte() % 40; break;
      case 2: arguments["wait_seconds"] = static_cast<double>(byte()) / 4; break;
      case 3: arguments["wait_seconds"] = static_cast<int>(byte()) * 4 - 200; break;
    }
    json::Value params = {{"name", "get_secret"}, {"arguments", arguments}};
    // A token is a string or a whole number; each call's is its own.
    json::Value token = (shape & 8) ? json::Value(1000000 + calls_.size()) : json::Value(id);
    if (shape & 4) {
      token_owner_[json::write_compact(token)] = id;
      params["_meta"] = {{"progressToken", token}};
    }
    take(json::Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}});
  }

  // Whether a raw line, read as the loop reads it, could name one of the script's calls or carry a
  // progress token (escapes included), which would confuse the model of what must be sent.
  static bool names_the_scripts_calls(std::string_view line) {
    const auto request = json::parse(text::trim_white_space(line), json::RepeatedKeys::kLastWins);
    if (!request) return false;
    const std::string text = json::write_compact(*request);
    return text.find(kMarker) != std::string::npos || text.find("progressToken") != std::string::npos;
  }

  void take(const json::Value& message) { session_.take_line(json::write_compact(message), now_); }

  void step() {
    switch (byte() % 8) {
      case 0:
      case 1: send_get(true); break;
      case 2: send_get(false); break;
      case 3: {
        const std::string id = new_id();
        calls_[id];
        take(json::Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}});
        break;
      }
      case 4: {
        if (calls_.empty()) break;
        const std::string id = std::string(kMarker) + std::to_string(byte() % calls_.size());
        Call& call = calls_[id];
        if (!call.answered) call.cancelled = true;
        take(json::Value{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}});
        break;
      }
      case 5: session_.folder_changed(); break;
      case 6: {
        now_ += std::chrono::milliseconds(250) * byte();
        session_.time_passed(now_);
        break;
      }
      case 7: {
        // A raw line up to the next line feed; or a change of the configured wait.
        const auto end = input_.find('\n');
        const std::string_view line = input_.substr(0, end);
        input_ = end == std::string_view::npos ? std::string_view() : input_.substr(end + 1);
        if (line.size() == 1) default_wait_ = static_cast<std::uint8_t>(line[0]) % 8;
        if (!names_the_scripts_calls(line)) session_.take_line(line, now_);
        break;
      }
    }
    if (session_.waiting() > mcp::kMaxWaitingCalls) fuzzing::fail("more calls wait than allowed");
  }

  void check(json::Value& message) {
    const std::string text = json::write_compact(message);
    if (!json::parse(text, json::RepeatedKeys::kReject)) fuzzing::fail("a message that is not JSON: " + text);
    if (!message.is_object()) fuzzing::fail("a message that is not an object");
    if (message.contains("method")) return check_notification(message);
    Call* call = own_call(message["id"]);
    if (call == nullptr) return;  // a raw line's answer
    if (call->answered) fuzzing::fail("answered twice: " + text);
    if (call->cancelled) fuzzing::fail("a cancelled call was answered: " + text);
    call->answered = true;
    const bool got_value = text.find("\"answered\"") != std::string::npos;
    if (got_value && call->asked < call->asks_before_answer) fuzzing::fail("answered before its request was: " + text);
  }

  void check_notification(const json::Value& message) {
    if (message["method"] != "notifications/progress") fuzzing::fail("an unexpected notification");
    const json::Value& params = message["params"];
    const auto owner = token_owner_.find(json::write_compact(params["progressToken"]));
    Call* call = owner == token_owner_.end() ? nullptr : &calls_[owner->second];
    if (call == nullptr) fuzzing::fail("progress for a token no waiting call carries");
    if (call->answered || call->cancelled || !call->waits_for_human) fuzzing::fail("progress for a call not waiting");
    const std::uint64_t progress = params["progress"].get<std::uint64_t>();
    if (progress != call->last_progress.value_or(0) + 1) fuzzing::fail("progress that does not rise by one");
    call->last_progress = progress;
    if (params.contains("total")) fuzzing::fail("progress with a total");
  }

  std::string_view input_;
  mcp::ToolHandlers tools_;
  std::map<std::string, Call> calls_;
  std::map<std::string, std::string> token_owner_;  // a token as written -> the call's id
  std::uint64_t default_wait_ = 0;
  mcp::Clock::time_point now_{};
  mcp::Session session_{tools_, [this](json::Value& message) { check(message); }};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script(fuzzing::text_of(data, size)).run();
  return 0;
}
