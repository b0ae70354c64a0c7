#include "confine/broker_client.hpp"

#include <algorithm>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/protocol.hpp"
#include "platform/memory.hpp"
#include "policy/outcome.hpp"

namespace kestrune::confine {
namespace {

using json::Value;

// A response to one call is a few hundred bytes and a value; a longer line is not an answer.
constexpr std::size_t kMaxAnswerBytes = 16u << 20;
constexpr std::string_view kBrokerWentAwayText = "the broker ended the session before it answered";

// Ids go on across the calls of one process, so an answer never matches an earlier call.
std::int64_t next_id = 1;

std::string request_line(std::int64_t id, const std::string& name, std::uint64_t wait_seconds) {
  const Value request{
      {"id", id},
      {"jsonrpc", "2.0"},
      {"method", "tools/call"},
      {"params", {{"arguments", {{"name", name}, {"wait_seconds", wait_seconds}}}, {"name", "get_secret"}}}};
  return json::write_compact(request) + "\n";
}

// The value of a granted call: the text of its one content item.
std::optional<vault::SecretText> granted_value(Value& result) {
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array() || content->empty()) return std::nullopt;
  Value& item = content->front();
  const auto text = item.find("text");
  if (text == item.end() || !text->is_string()) return std::nullopt;
  return vault::SecretText::take(text->get_ref<std::string&>());
}

// Reads one answer into `answer`; false when the line was no answer of this call.
bool read_answer(Value& response, BrokerAnswer& answer) {
  if (const auto result = response.find("result"); result != response.end() && result->is_object()) {
    answer.value = granted_value(*result);
    if (!answer.value) answer.refusal = "the broker's answer holds no value";
    return true;
  }
  const auto error = response.find("error");
  if (error == response.end() || !error->is_object()) return false;
  const auto code = error->find("code");
  const auto message = error->find("message");
  answer.refusal = message != error->end() && message->is_string() ? message->get<std::string>() : "";
  if (code != error->end() && code->is_number_integer() && code->get<std::int64_t>() == mcp::kPendingConfirmation) {
    answer.request_id = policy::confirmation_request_id(answer.refusal);
  }
  return true;
}

}  // namespace

std::string broker_unreachable_text(const std::string& path, const std::string& reason) {
  return "cannot reach the broker at " + path + ": " + reason;
}

std::expected<std::vector<BrokerAnswer>, std::string> ask_broker(platform::LocalConnection& connection,
                                                                 const std::vector<std::string>& names,
                                                                 std::uint64_t wait_seconds) {
  const std::int64_t first = next_id;
  next_id += static_cast<std::int64_t>(names.size());
  std::string requests;
  for (std::size_t i = 0; i < names.size(); ++i) {
    requests += request_line(first + static_cast<std::int64_t>(i), names[i], wait_seconds);
  }
  if (!connection.write_all(requests)) return std::unexpected(std::string(kBrokerWentAwayText));

  std::vector<BrokerAnswer> answers(names.size());
  std::vector<bool> answered(names.size(), false);
  // Wiped as it grows and when it goes: the answers carry values.
  platform::WipedText buffer;
  std::size_t left = names.size();
  char chunk[65536];
  while (left > 0) {
    const std::size_t newline = buffer.find('\n');
    if (newline == std::string::npos) {
      if (buffer.size() > kMaxAnswerBytes) return std::unexpected(std::string("the broker's answer is too long"));
      const auto read = connection.read(chunk);
      if (!read || *read == 0) return std::unexpected(std::string(kBrokerWentAwayText));
      buffer.append(chunk, *read);
      vault::wipe_buffer(std::span<char>(chunk, *read));
      continue;
    }
    auto response = json::parse(std::string_view(buffer).substr(0, newline), json::RepeatedKeys::kLastWins);
    buffer.erase(0, newline + 1);
    if (!response || !response->is_object()) continue;
    // Notifications (progress while a call waits) have no id.
    const auto id = response->find("id");
    if (id != response->end() && id->is_number_integer()) {
      const std::int64_t index = id->get<std::int64_t>() - first;
      if (index >= 0 && index < static_cast<std::int64_t>(names.size()) && !answered[index] &&
          read_answer(*response, answers[index])) {
        answered[index] = true;
        --left;
      }
    }
    json::wipe_strings(*response);
  }
  return answers;
}

}  // namespace kestrune::confine
