#include "pipeline/answer_wait.hpp"

#include "platform/files.hpp"
#include "platform/watch.hpp"
#include "policy/pending.hpp"
#include "policy/store.hpp"
#include "text/paths.hpp"

namespace kestrune::pipeline {

std::string answers_folder(const std::string& vault_path) {
  return text::directory_of(policy::store_path(vault_path, policy::kPendingStore));
}

bool request_answered(const std::string& vault_path, std::string_view id) {
  // An answer rewrites the queue and never removes it: no queue at all is a folder being replaced
  // (moved aside, then copied back file by file) or a file removed by hand, not an answer. The
  // call waits on, rather than being decided again against a vault that is not there.
  if (!platform::path_exists(policy::store_path(vault_path, policy::kPendingStore))) return false;
  if (policy::find_request(policy::load_pending(vault_path), id) != nullptr) return false;
  (void)policy::lock_stores(vault_path);
  return true;
}

WaitEnd wait_for_answers(const std::string& vault_path, std::chrono::seconds limit,
                         const std::function<bool()>& settled) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  platform::catch_stop_signals();
  platform::FolderWatch folder(answers_folder(vault_path));
  for (;;) {
    if (settled()) return WaitEnd::kSettled;
    if (std::chrono::steady_clock::now() >= deadline) return WaitEnd::kTimedOut;
    if (folder.wait_for_change() == platform::WaitEnd::kStop) return WaitEnd::kStopped;
  }
}

}  // namespace kestrune::pipeline
