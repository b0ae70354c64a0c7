// Real processes changing the same store files at once: nothing lost, nothing torn.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "policy/pending.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"

namespace kestrune::policy {
namespace {

using testing::RunningProcess;
using testing::RunOptions;

std::unique_ptr<RunningProcess> start_stress(const std::vector<std::string>& args) {
  RunOptions options;
  options.args = args;
  return std::make_unique<RunningProcess>(options, KESTRUNE_POLICY_STRESS);
}

TEST(StoreConcurrency, ProcessesQueueingAtTheSameMomentLoseNoRequest) {
  constexpr int kProcesses = 8;
  constexpr int kRequestsEach = 10;
  testing::TempDir dir;
  const std::string vault = dir.file("vault.json");

  std::vector<std::unique_ptr<RunningProcess>> workers;
  for (int i = 0; i < kProcesses; ++i) {
    workers.push_back(start_stress({"create-requests", vault, std::to_string(kRequestsEach)}));
  }
  for (auto& worker : workers) worker->send_line("go");
  for (auto& worker : workers) {
    const auto result = worker->finish(std::chrono::seconds(60));
    EXPECT_EQ(result.status, 0) << result.err;
  }

  const std::vector<PendingRequest> queue = load_pending(vault);
  EXPECT_EQ(queue.size(), static_cast<std::size_t>(kProcesses * kRequestsEach));
  std::set<std::string> ids;
  for (const PendingRequest& request : queue) ids.insert(request.id);
  EXPECT_EQ(ids.size(), queue.size()) << "the counter in the id never repeats under the lock";
}

TEST(StoreConcurrency, WriterKilledMidWriteLeavesTheOldFileOrTheNewOne) {
  constexpr int kRounds = 15;
  constexpr int kQueueLength = 3000;  // a file of about 300 KB, so kills land inside writes
  testing::TempDir dir;
  const std::string vault = dir.file("vault.json");
  std::mt19937 random(12345);

  for (int round = 0; round < kRounds; ++round) {
    auto writer = start_stress({"churn-pending", vault, std::to_string(kQueueLength)});
    ASSERT_EQ(writer->read_line(), "written");
    const auto kill_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 40);
    int reads = 0;
    do {
      ASSERT_EQ(load_pending(vault).size(), static_cast<std::size_t>(kQueueLength)) << "round " << round;
      ++reads;
    } while (std::chrono::steady_clock::now() < kill_at);
    writer->kill();
    writer.reset();
    ASSERT_EQ(load_pending(vault).size(), static_cast<std::size_t>(kQueueLength)) << "after the kill, round " << round;
    EXPECT_GT(reads, 0);
  }
}

}  // namespace
}  // namespace kestrune::policy
