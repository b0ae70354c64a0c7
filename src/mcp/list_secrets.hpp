// The list_secrets tool: the names of the secrets shared with agents, never their values.
#pragma once
#include "json/value.hpp"
#include "mcp/serve_state.hpp"

namespace kestrune::mcp {

// A tool result holding {"secrets":[...]} as compact JSON text; every such call is audited. When
// the vault changed and cannot be read any more, -32603 with the reason rather than stale names.
json::Value handle_list_secrets(ServeState& state, const json::Value& id);

}  // namespace kestrune::mcp
