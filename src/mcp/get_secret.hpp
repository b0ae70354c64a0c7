// The get_secret tool: the decision of the pipeline room, answered as JSON-RPC.
#pragma once
#include <string>

#include "json/value.hpp"
#include "mcp/loop.hpp"
#include "mcp/serve_state.hpp"

namespace kestrune::mcp {

// Decides (pipeline::request_secret, which writes the audit record) and builds the response: the
// value as a tool result, a refusal as its error code and message, and a request that could not be
// decided or recorded as -32603 with the reason. A "confirmation required" answer names its request.
SecretReply handle_get_secret(ServeState& state, const json::Value& id, const std::string& name);

// For a call waiting on `request_id`: nothing while the request is still queued, else the reply
// of handle_get_secret now (with its own audit record, as any call).
std::optional<SecretReply> ask_get_secret_again(ServeState& state, const json::Value& id, const std::string& name,
                                                const std::string& request_id);

}  // namespace kestrune::mcp
