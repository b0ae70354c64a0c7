// The get_secret tool: the decision of the pipeline room, as data the loop words for the call's
// revision (wording.hpp).
#pragma once
#include <string>

#include "json/value.hpp"
#include "mcp/loop.hpp"
#include "mcp/serve_state.hpp"
#include "pipeline/request_kind.hpp"

namespace kestrune::mcp {

// Every call below is the agent's own get_secret with pipeline::Recipient::kAgent. With kProgram
// it is a reference of a "run" started in a confined agent's room, which its broker decides as
// "run" outside would: recorded as run (its waits' ends as run_wait), the value for the program,
// a secret shared for run only included.

// Decides (pipeline::request_secret, which writes the audit record) and says what it came to: the
// value, a refusal with its outcome, a request that could not be decided or recorded (with the
// reason), or a secret for "run" only. A "confirmation required" answer names its request.
SecretReply handle_get_secret(ServeState& state, const json::Value& id, const std::string& name,
                              pipeline::Recipient recipient = pipeline::Recipient::kAgent);

// For a call or task waiting on `request_id`: nothing while the request is still queued, else
// the call decided again (pipeline::decide_after_wait: recorded as the end of the wait, not
// counted again toward the daily limit).
std::optional<SecretReply> ask_get_secret_again(ServeState& state, const json::Value& id, const std::string& name,
                                                const std::string& request_id,
                                                pipeline::Recipient recipient = pipeline::Recipient::kAgent);

// The record of a wait that ended without the person's answer.
void record_wait_end(ServeState& state, const std::string& name, WaitEnd end,
                     pipeline::Recipient recipient = pipeline::Recipient::kAgent);

}  // namespace kestrune::mcp
