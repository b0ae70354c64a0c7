// kestrune-policy-stress: a test-only program that changes the files beside a vault the way the
// server and the commands do, so tests can run many of them at once as real processes.
//
//   create-requests VAULT M   waits for a line on standard input, then queues M pending requests
//   append-audit VAULT M      waits for a line on standard input, then appends M audit records
//   churn-pending VAULT N     rewrites the pending queue with N requests forever (to be killed)
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "audit/log.hpp"
#include "platform/console.hpp"
#include "policy/identity.hpp"
#include "policy/pending.hpp"

namespace {

using namespace kestrune;

// Tells this process's records apart from the other workers'.
const std::string& worker_id() {
  static const std::string id = std::to_string(std::random_device{}());
  return id;
}

// Lets the test release all workers at the same moment.
void wait_for_go() {
  std::string line;
  std::getline(std::cin, line);
}

int create_requests(const std::string& vault_path, int count) {
  wait_for_go();
  // A name per request: a second request of one agent for one secret would only repeat the first.
  for (int i = 0; i < count; ++i) {
    if (!policy::create_request(vault_path, policy::resolve_agent_name(),
                                "secret-" + worker_id() + "-" + std::to_string(i)))
      return 1;
  }
  return 0;
}

int append_audit(const std::string& vault_path, int count) {
  wait_for_go();
  const std::string agent = "worker-" + worker_id();
  for (int i = 0; i < count; ++i) {
    if (!audit::append_audit(vault_path, audit::audit_record(agent, "get_secret", std::to_string(i), "granted"))) {
      return 1;
    }
  }
  return 0;
}

int churn_pending(const std::string& vault_path, int size) {
  for (std::uint64_t round = 0;; ++round) {
    std::vector<policy::PendingRequest> queue;
    for (int i = 0; i < size; ++i) {
      queue.push_back({"req-" + std::to_string(round) + "-" + std::to_string(i), "agent", "secret", round});
    }
    // Announce the first complete write, so the test knows the file exists from here on.
    if (policy::save_pending(vault_path, queue) && round == 0) {
      std::puts("written");
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::prepare_process();  // no CR after the "written" line on Windows
  const auto args = platform::program_arguments(argc, argv);
  if (!args || args->size() != 3) {
    std::fputs("usage: kestrune-policy-stress create-requests|append-audit|churn-pending VAULT N\n", stderr);
    return 2;
  }
  const std::string& command = (*args)[0];
  const std::string& vault_path = (*args)[1];
  const int n = std::atoi((*args)[2].c_str());
  if (command == "create-requests") return create_requests(vault_path, n);
  if (command == "append-audit") return append_audit(vault_path, n);
  if (command == "churn-pending") return churn_pending(vault_path, n);
  std::fputs("unknown command\n", stderr);
  return 2;
}
