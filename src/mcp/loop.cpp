#include "mcp/loop.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/protocol.hpp"
#include "platform/console.hpp"
#include "platform/memory.hpp"
#include "platform/text.hpp"

namespace kestrune::mcp {
namespace {

using json::Value;

// A request line is kept in memory up to this many bytes. Real requests are a few hundred bytes;
// a longer line is read through to its end without keeping it and skipped.
constexpr std::size_t kMaxLineBytes = 1u << 20;

// Lines from standard input; the final "\n" and one "\r" before it are removed. Lines longer
// than kMaxLineBytes are skipped.
class LineReader {
 public:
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
      const std::optional<std::size_t> read = platform::read_standard_input(chunk);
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

  // True iff a whole line is already buffered or the input has bytes waiting.
  bool input_waiting() const {
    return buffer_.find('\n') != std::string::npos || platform::standard_input_waiting();
  }

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no "\n"
  bool overlong_ = false;    // the line being read is already too long; its start was dropped
};

std::string string_member(const Value& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Value call_tool(const Value& id, const Value& request, const ToolHandlers& tools) {
  const auto params_it = request.find("params");
  const Value params = params_it != request.end() && params_it->is_object() ? *params_it : Value::object();
  const std::string tool = string_member(params, "name");
  if (tool == "get_secret" && tools.get_secret) {
    const auto arguments = params.find("arguments");
    const bool has_object = arguments != params.end() && arguments->is_object();
    return tools.get_secret(id, has_object ? string_member(*arguments, "name") : std::string());
  }
  if (tool == "list_secrets" && tools.list_secrets) return tools.list_secrets(id);
  return rpc_error(id, kMethodNotFound, "unknown tool: " + tool);
}

}  // namespace

std::optional<Value> answer_line(std::string_view line, const ToolHandlers& tools) {
  const std::string_view text = platform::trim_white_space(line);
  if (text.empty()) return std::nullopt;
  auto request = json::parse(text, json::RepeatedKeys::kLastWins);
  if (!request || !request->is_object()) return std::nullopt;
  const auto id_it = request->find("id");
  if (id_it == request->end()) return std::nullopt;  // notifications are never answered
  const Value& id = *id_it;

  const std::string method = string_member(*request, "method");
  if (method == "initialize") return rpc_result(id, initialize_result());
  if (method == "tools/list") return rpc_result(id, tools_list_result());
  if (method == "tools/call") return call_tool(id, *request, tools);
  // The MCP standard has every receiver answer a ping with an empty result: a client's liveness
  // check must not fail on us.
  if (method == "ping") return rpc_result(id, Value::object());
  return rpc_error(id, kMethodNotFound, "unknown method: " + method);
}

void run_mcp_loop(const ToolHandlers& tools) {
  LineReader reader;
  std::string line;
  while (reader.next(line)) {
    if (!platform::is_valid_utf8(line)) return;
    if (auto response = answer_line(line, tools)) {
      // Unbuffered: each response is flushed as soon as written. A host that went away is no
      // reason to stop; the next read ends the loop. A response may hand out a value: none of
      // its copies outlives the write.
      std::string text = json::write_compact(*response);
      platform::write_output_line(text);
      platform::wipe_string(text);
      json::wipe_strings(*response);
      if (tools.on_idle && !reader.input_waiting()) tools.on_idle();
    }
  }
}

}  // namespace kestrune::mcp
