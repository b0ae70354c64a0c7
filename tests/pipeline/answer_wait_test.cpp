// Whether a waiting call takes a request as answered: only a queue read whole that no longer holds
// it. A queue that is missing or cannot be read whole (a folder copied back file by file, a file
// written a piece at a time) is no answer: taking it for one decided the call again against a vault
// not yet copied back, and the agent got "read vault: ... not found" instead of its value.
#include "pipeline/answer_wait.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "policy/pending.hpp"
#include "policy/store.hpp"
#include "temp_dir.hpp"

namespace kestrune::pipeline {
namespace {

TEST(RequestAnswered, OnlyAQueueReadWholeWithoutTheRequestIsAnAnswer) {
  testing::TempDir dir;
  const std::string vault = dir.file("vault.json");
  const std::string queue_file = policy::store_path(vault, policy::kPendingStore);
  EXPECT_FALSE(request_answered(vault, "req-1-1")) << "no queue at all";

  const auto waiting = policy::create_request(vault, "ed", "db", false, {});
  ASSERT_TRUE(waiting.has_value()) << waiting.error();
  const auto other = policy::create_request(vault, "ed", "api", false, {});
  ASSERT_TRUE(other.has_value()) << other.error();
  EXPECT_FALSE(request_answered(vault, *waiting)) << "still queued";

  std::ifstream in(queue_file, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // Every cut of the file as a copy leaves it on the way: none reads as an answer.
  for (std::size_t size = 0; size < whole.size(); size += 7) {
    std::ofstream(queue_file, std::ios::binary | std::ios::trunc) << whole.substr(0, size);
    EXPECT_FALSE(request_answered(vault, *waiting)) << size << " of " << whole.size() << " bytes";
  }
  std::ofstream(queue_file, std::ios::binary | std::ios::trunc) << whole;
  EXPECT_FALSE(request_answered(vault, *waiting));

  // Answered: the queue rewritten whole without it.
  std::vector<policy::PendingRequest> rest = policy::load_pending(vault);
  std::erase_if(rest, [&](const policy::PendingRequest& r) { return r.id == *waiting; });
  ASSERT_EQ(rest.size(), 1u);
  ASSERT_TRUE(policy::save_pending(vault, rest).has_value());
  EXPECT_TRUE(request_answered(vault, *waiting));
  EXPECT_FALSE(request_answered(vault, *other));
}

}  // namespace
}  // namespace kestrune::pipeline
