#include "confine/broker_client.hpp"

#include <algorithm>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "kestrune_version.hpp"
#include "mcp/revisions.hpp"
#include "platform/memory.hpp"
#include "policy/outcome.hpp"

namespace kestrune::confine {
namespace {

using json::Value;

// A response to one call is a few hundred bytes and a value; a longer line is not an answer.
constexpr std::size_t kMaxAnswerBytes = 16u << 20;
constexpr std::string_view kBrokerWentAwayText = "the broker ended the session before it answered";
// Its structured content names each answer's outcome and request.
constexpr mcp::Revision kRunRevision = mcp::Revision::k2025_06_18;

// Ids go on across the calls of one process, so an answer never matches an earlier call.
std::int64_t next_id = 1;

std::string line_of(const Value& message) { return json::write_compact(message) + "\n"; }

std::string call_line(std::int64_t id, const std::string& name, std::uint64_t wait_seconds) {
  // The call's id is its progress token: a call that waits for the person says so at once.
  const Value request{{"id", id},
                      {"jsonrpc", "2.0"},
                      {"method", "tools/call"},
                      {"params",
                       {{"_meta", {{"progressToken", id}}},
                        {"arguments", {{"name", name}, {"wait_seconds", wait_seconds}}},
                        {"name", "get_secret"}}}};
  return line_of(request);
}

// The broker's lines, one message at a time, in a buffer wiped as it grows and when it goes: the
// answers carry values.
class BrokerLines {
 public:
  explicit BrokerLines(platform::LocalConnection& connection) : connection_(connection) {}

  // The next message that is a JSON object (one that is not is passed over).
  std::expected<Value, std::string> next() {
    char chunk[65536];
    for (;;) {
      const std::size_t newline = buffer_.find('\n');
      if (newline == std::string::npos) {
        if (buffer_.size() > kMaxAnswerBytes) return std::unexpected(std::string("the broker's answer is too long"));
        const auto read = connection_.read(chunk);
        if (!read || *read == 0) return std::unexpected(std::string(kBrokerWentAwayText));
        buffer_.append(chunk, *read);
        vault::wipe_buffer(std::span<char>(chunk, *read));
        continue;
      }
      auto message = json::parse(std::string_view(buffer_).substr(0, newline), json::RepeatedKeys::kLastWins);
      buffer_.erase(0, newline + 1);
      if (message && message->is_object()) return std::move(*message);
    }
  }

 private:
  platform::LocalConnection& connection_;
  platform::WipedText buffer_;
};

// The integer a member holds, or nothing.
std::optional<std::int64_t> integer_member(const Value& object, std::string_view key) {
  const auto found = object.find(std::string(key));
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

std::string string_member(const Value& object, std::string_view key) {
  const auto found = object.find(std::string(key));
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The text of a result's one content item, taken out of the message (so the message's own wipe
// leaves no other copy).
std::optional<vault::SecretText> content_text(Value& result) {
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array() || content->empty()) return std::nullopt;
  Value& item = content->front();
  const auto text = item.find("text");
  if (text == item.end() || !text->is_string()) return std::nullopt;
  return vault::SecretText::take(text->get_ref<std::string&>());
}

// Reads one response into `answer`. A result with structured content is a refusal (or a request
// waiting), one without is the value; an error is the protocol's refusal of the call itself.
void read_answer(Value& response, BrokerAnswer& answer) {
  answer.answered = true;
  if (const auto result = response.find("result"); result != response.end() && result->is_object()) {
    const auto data = result->find("structuredContent");
    std::optional<vault::SecretText> text = content_text(*result);
    if (data == result->end() || !data->is_object()) {
      answer.value = std::move(text);
      if (!answer.value) answer.refusal = "the broker's answer holds no value";
      return;
    }
    answer.refusal = text ? std::string(text->view()) : std::string();
    if (string_member(*data, "outcome") == policy::outcome_code(policy::Outcome::kPendingConfirmation)) {
      answer.request_id = string_member(*data, "request_id");
    }
    return;
  }
  const auto error = response.find("error");
  answer.refusal = error != response.end() && error->is_object() ? string_member(*error, "message") : "";
  if (answer.refusal.empty()) answer.refusal = "the broker's answer holds no value";
}

}  // namespace

std::string broker_unreachable_text(const std::string& path, const std::string& reason) {
  return "cannot reach the broker at " + path + ": " + reason;
}

std::expected<void, std::string> start_run_session(platform::LocalConnection& connection) {
  const std::int64_t id = next_id++;
  const Value initialize{{"id", id},
                         {"jsonrpc", "2.0"},
                         {"method", "initialize"},
                         {"params",
                          {{"capabilities", Value::object()},
                           {"clientInfo", {{"name", "kestrune-mcp run"}, {"version", kVersion}}},
                           {"protocolVersion", mcp::revision_name(kRunRevision)}}}};
  const Value initialized{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  if (!connection.write_all(std::string(kRunSessionLine) + "\n" + line_of(initialize) + line_of(initialized))) {
    return std::unexpected(std::string(kBrokerWentAwayText));
  }
  BrokerLines lines(connection);
  for (;;) {
    auto message = lines.next();
    if (!message) return std::unexpected(std::move(message.error()));
    if (integer_member(*message, "id") == id) break;
  }
  return {};
}

std::expected<std::vector<BrokerAnswer>, std::string> ask_broker(
    platform::LocalConnection& connection, const std::vector<std::string>& names, std::uint64_t wait_seconds,
    const std::function<void(const std::vector<std::string>&)>& all_waiting) {
  const std::int64_t first = next_id;
  next_id += static_cast<std::int64_t>(names.size());
  std::string requests;
  for (std::size_t i = 0; i < names.size(); ++i) {
    requests += call_line(first + static_cast<std::int64_t>(i), names[i], wait_seconds);
  }
  if (!connection.write_all(requests)) return std::unexpected(std::string(kBrokerWentAwayText));

  std::vector<BrokerAnswer> answers(names.size());
  std::vector<bool> waiting(names.size(), false);
  bool told = false;
  const auto index_of = [&](std::optional<std::int64_t> id) -> std::optional<std::size_t> {
    if (!id || *id < first || *id - first >= static_cast<std::int64_t>(names.size())) return std::nullopt;
    return static_cast<std::size_t>(*id - first);
  };
  BrokerLines lines(connection);
  for (;;) {
    std::vector<std::string> unanswered;
    std::size_t waits = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (answers[i].answered) continue;
      unanswered.push_back(names[i]);
      waits += waiting[i];
    }
    if (unanswered.empty()) break;
    if (!told && waits == unanswered.size() && all_waiting) {
      told = true;
      all_waiting(unanswered);
    }
    auto message = lines.next();
    if (!message) return std::unexpected(std::move(message.error()));
    if (string_member(*message, "method") == "notifications/progress") {
      const auto params = message->find("params");
      if (params != message->end() && params->is_object()) {
        if (const auto i = index_of(integer_member(*params, "progressToken"))) waiting[*i] = true;
      }
      continue;
    }
    const auto i = index_of(integer_member(*message, "id"));
    if (!i || answers[*i].answered) {
      json::wipe_strings(*message);
      continue;
    }
    read_answer(*message, answers[*i]);
    json::wipe_strings(*message);
    const BrokerAnswer& got = answers[*i];
    if (!got.value && got.request_id.empty()) break;  // refused outright: waiting for the rest is of no use
  }
  return answers;
}

}  // namespace kestrune::confine
