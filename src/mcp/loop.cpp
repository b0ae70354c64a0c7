#include "mcp/loop.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/protocol.hpp"
#include "platform/text.hpp"

namespace kestrune::mcp {
namespace {

using json::Value;

// Lines of any length from a file descriptor; the final "\n" and one "\r" before it are removed.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // False at end of input with nothing read, or on a read failure.
  bool next(std::string& line) {
    for (;;) {
      if (const auto newline = buffer_.find('\n', scanned_); newline != std::string::npos) {
        line.assign(buffer_, 0, newline);
        buffer_.erase(0, newline + 1);
        scanned_ = 0;
        if (line.ends_with('\r')) line.pop_back();
        return true;
      }
      scanned_ = buffer_.size();
      char chunk[65536];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) {
        if (buffer_.empty()) return false;
        line.swap(buffer_);
        buffer_.clear();
        scanned_ = 0;
        if (line.ends_with('\r')) line.pop_back();
        return true;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // True iff a whole line is already buffered or the input has bytes waiting.
  bool input_waiting() const {
    if (buffer_.find('\n') != std::string::npos) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no "\n"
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

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the host went away or the pipe broke: nothing to do but go on
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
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
  return rpc_error(id, kMethodNotFound, "unknown method: " + method);
}

void run_mcp_loop(int input_fd, int output_fd, const ToolHandlers& tools) {
  LineReader reader(input_fd);
  std::string line;
  while (reader.next(line)) {
    if (!platform::is_valid_utf8(line)) return;
    if (auto response = answer_line(line, tools)) {
      // Unbuffered writes straight to the descriptor: each response is flushed as soon as written.
      write_all(output_fd, json::write_compact(*response) + "\n");
      if (tools.on_idle && !reader.input_waiting()) tools.on_idle();
    }
  }
}

}  // namespace kestrune::mcp
