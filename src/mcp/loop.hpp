// The JSON-RPC line loop: one request per line on standard input, one response line per request.
#pragma once
#include <functional>
#include <string>

#include "json/value.hpp"

namespace kestrune::mcp {

// What the loop hands tool calls to. The loop itself knows no vault, policy or bridge.
struct ToolHandlers {
  std::function<json::Value(const json::Value& id)> list_secrets;
  std::function<json::Value(const json::Value& id, const std::string& name)> get_secret;
  // Called after a response has been written and flushed while no further input is waiting:
  // the moment for work that should not sit between a request and its response.
  std::function<void()> on_idle;
};

// Reads requests from standard input and writes responses to standard output until the input
// ends, a read fails, or a line is not valid UTF-8. Writes nothing else, anywhere.
void run_mcp_loop(const ToolHandlers& tools);

// The response to one request line, or nothing for lines that get no answer (blank, not JSON,
// not an object, no id). Exposed for tests.
std::optional<json::Value> answer_line(std::string_view line, const ToolHandlers& tools);

}  // namespace kestrune::mcp
