// The list_secrets tool: the names of the secrets shared with agents, never their values.
#pragma once
#include "json/value.hpp"
#include "mcp/serve_state.hpp"

namespace kestrune::mcp {

// Always a tool result holding {"secrets":[...]} as compact JSON text; every call is audited.
json::Value handle_list_secrets(const ServeState& state, const json::Value& id);

}  // namespace kestrune::mcp
