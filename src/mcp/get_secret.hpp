// The get_secret tool: the decision pipeline that hands out a value, refuses, or queues a request.
#pragma once
#include <string>

#include "json/value.hpp"
#include "mcp/serve_state.hpp"
#include "policy/outcome.hpp"

namespace kestrune::mcp {

using policy::Decision;

// The pipelines, in the order they decide; exposed for tests.
Decision decide_from_vault(const ServeState& state, const std::string& agent, const std::string& name);
Decision decide_from_bridge(const ServeState& state, const std::string& agent, const std::string& name);

// Runs the pipeline of the serve mode, writes one audit record, then builds the response.
json::Value handle_get_secret(const ServeState& state, const json::Value& id, const std::string& name);

}  // namespace kestrune::mcp
