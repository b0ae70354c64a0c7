// Waiting for the human's answer to a queued request, one way for the server's waiting get_secret
// calls and tasks and the console's "get --wait" and "run --wait": watch the folder of the queue,
// and once the request has left it, decide again as the same call (Call::kEndOfWait).
//
// Every wait leaves its end in the trail: the decision once answered (or the time up, the
// client's cancelling or the person's Ctrl+C, the input closed) is recorded with the tool of a
// wait's end (wait_end_tool), which the daily limit does not count: the call was counted when it
// asked.
#pragma once
#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/decide.hpp"

namespace kestrune::pipeline {

// The tools of the records a wait ends with: a get_secret call's (the server's, and "get --wait",
// which asks as get_secret does), and "run --wait"'s.
inline constexpr std::string_view kWaitEndTool = "get_secret_wait";
inline constexpr std::string_view kRunWaitEndTool = "run_wait";
// The tool of the end of a wait of a call recorded with `tool` ("get_secret" or "run").
std::string_view wait_end_tool(std::string_view tool);

// How a wait ended without an answer from the person, and the result its record carries.
enum class WaitEnded {
  kTimedOut,     // "timed_out": the wait's time ran out; the request stays queued
  kCancelled,    // "cancelled": the client cancelled the call or the task, or the person stopped the
                 // console's wait (Ctrl+C); the request stays queued
  kInputClosed,  // "input_closed": the client went away (end of input) while it waited
};
inline constexpr std::array kAllWaitEnds{WaitEnded::kTimedOut, WaitEnded::kCancelled, WaitEnded::kInputClosed};
std::string_view wait_end_code(WaitEnded end);

// The call for `name` that was recorded with `tool`, decided again once its request was answered:
// request_secret in `order` with the tool wait_end_tool(tool) and Call::kEndOfWait, so without
// the daily limit (neither checked nor counted again).
std::expected<Decision, std::string> decide_after_wait(SecretSource& source, const std::string& vault_path,
                                                       std::string_view tool, const policy::PolicySnapshot& policy,
                                                       const std::string& name, Order order = Order::kServer,
                                                       RequestKind kind = {});

// The record of a wait of `agent`'s call for `name`, recorded with `tool`, that ended without an
// answer (fire and forget, as every refusal's record).
void record_wait_end(const std::string& vault_path, std::string_view tool, std::string_view agent,
                     const std::string& name, WaitEnded end);

// The folder whose changes may answer a request: the one holding the queue.
std::string answers_folder(const std::string& vault_path);

// Returns true iff request `id` has left the queue (approved, denied, or refused by the lease
// limit); false while there is no queue file at all or none that reads whole (an answer never removes
// it and always replaces it whole). An answer takes the request out of
// the queue and writes the grant or denial under the lock of the files, so this then waits for that lock: once it is
// free the whole answer is on disk and the request can be decided again.
bool request_answered(const std::string& vault_path, std::string_view id);

enum class WaitEnd {
  kSettled,   // `settled` returned true
  kTimedOut,  // the time given is over
  kStopped,   // Ctrl+C (or SIGTERM): the requests stay queued for the human
};

// The console's wait ("get --wait", "run --wait"): asks `settled` now and after each change in the
// folder of the queue, until it returns true, `limit` has passed, or a stop signal arrives. Uses
// no processor time in between. The requests `waited_for` are marked as waited for meanwhile
// (policy::mark_waiting), and no longer once it ends.
WaitEnd wait_for_answers(const std::string& vault_path, std::chrono::seconds limit,
                         const std::function<bool()>& settled, const std::vector<std::string>& waited_for = {});

}  // namespace kestrune::pipeline
