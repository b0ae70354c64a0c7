// Waiting for the human's answer to a queued request, one way for the server's waiting get_secret
// and the console's "get --wait" and "run --wait": watch the folder of the queue, and once the
// request has left it, decide again as a fresh call would.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace kestrune::pipeline {

// The folder whose changes may answer a request: the one holding the queue.
std::string answers_folder(const std::string& vault_path);

// Returns true iff request `id` has left the queue (approved, denied, or refused by the lease
// limit); false while there is no queue file at all (an answer never removes it). An answer takes the request out of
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
// no processor time in between.
WaitEnd wait_for_answers(const std::string& vault_path, std::chrono::seconds limit,
                         const std::function<bool()>& settled);

}  // namespace kestrune::pipeline
