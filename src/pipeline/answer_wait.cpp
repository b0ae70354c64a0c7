#include "pipeline/answer_wait.hpp"

#include "platform/paths.hpp"
#include "policy/pending.hpp"
#include "policy/store.hpp"

namespace kestrune::pipeline {

std::string answers_folder(const std::string& vault_path) {
  return platform::directory_of(policy::store_path(vault_path, policy::kPendingStore));
}

bool request_answered(const std::string& vault_path, std::string_view id) {
  if (policy::find_request(policy::load_pending(vault_path), id) != nullptr) return false;
  (void)policy::lock_stores(vault_path);
  return true;
}

}  // namespace kestrune::pipeline
