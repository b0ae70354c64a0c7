// Serve start-up: choose the secret source once, open the vault once, run the line loop.
#pragma once
#include <expected>
#include <string>

#include "mcp/loop.hpp"
#include "mcp/serve_state.hpp"
#include "pipeline/request_kind.hpp"

namespace kestrune::mcp {

// The server's answers to the tools, over `state` (which must outlive them). `recipient`: whose
// calls get_secret answers (get_secret.hpp): the agent's own, or a confined room's "run".
ToolHandlers tool_handlers(ServeState& state, pipeline::Recipient recipient = pipeline::Recipient::kAgent);

// Runs the MCP server on standard input and output until the input ends. Fails, before any input
// is read, only when the vault cannot be opened.
std::expected<void, std::string> serve_mcp(const std::string& vault_path);

}  // namespace kestrune::mcp
