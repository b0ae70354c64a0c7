#include "pipeline/answer_wait.hpp"

#include "platform/clock.hpp"

#include "audit/log.hpp"
#include "platform/watch.hpp"
#include "policy/pending.hpp"
#include "policy/store.hpp"
#include "text/paths.hpp"

namespace kestrune::pipeline {

std::string answers_folder(const std::string& vault_path) {
  return text::directory_of(policy::store_path(vault_path, policy::kPendingStore));
}

std::string_view wait_end_code(WaitEnded end) {
  switch (end) {
    case WaitEnded::kTimedOut: return "timed_out";
    case WaitEnded::kCancelled: return "cancelled";
    case WaitEnded::kInputClosed: return "input_closed";
  }
  return "";
}

std::string_view wait_end_tool(std::string_view tool) { return tool == "run" ? kRunWaitEndTool : kWaitEndTool; }

std::expected<Decision, std::string> decide_after_wait(SecretSource& source, const std::string& vault_path,
                                                       std::string_view tool, const policy::PolicySnapshot& policy,
                                                       const std::string& name, Order order, RequestKind kind) {
  kind.call = Call::kEndOfWait;
  return request_secret(source, vault_path, wait_end_tool(tool), policy, name, order, kind);
}

void record_wait_end(const std::string& vault_path, std::string_view tool, std::string_view agent,
                     const std::string& name, WaitEnded end) {
  (void)audit::append_audit(vault_path, audit::audit_record(agent, wait_end_tool(tool), name, wait_end_code(end)));
}

bool request_answered(const std::string& vault_path, std::string_view id) {
  // An answer rewrites the queue whole and never removes it: no queue at all, or one that cannot be
  // read whole, is a folder being replaced (moved aside, then copied back file by file, each file
  // written a piece at a time) or a file changed by hand, not an answer. The call waits on, rather
  // than being decided again against a vault that is not there yet.
  const auto queue = policy::read_pending(vault_path);
  if (!queue || policy::find_request(*queue, id) != nullptr) return false;
  (void)policy::lock_stores(vault_path);
  return true;
}

WaitEnd wait_for_answers(const std::string& vault_path, std::chrono::seconds limit,
                         const std::function<bool()>& settled, const std::vector<std::string>& waited_for) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  platform::catch_stop_signals();
  platform::FolderWatch folder(answers_folder(vault_path));
  // Advisory, like the queue: a mark that cannot be written changes no answer.
  const auto mark = [&](std::uint64_t until) {
    for (const std::string& id : waited_for) (void)policy::mark_waiting(vault_path, id, until);
  };
  mark(platform::unix_now() + static_cast<std::uint64_t>(limit.count()));
  for (;;) {
    if (settled()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      mark(0);
      return WaitEnd::kTimedOut;
    }
    if (folder.wait_for_change() == platform::WaitEnd::kStop) {
      mark(0);
      return WaitEnd::kStopped;
    }
  }
  mark(0);  // a request answered has left the queue; one still queued (run's others) is waited for no more
  return WaitEnd::kSettled;
}

}  // namespace kestrune::pipeline
