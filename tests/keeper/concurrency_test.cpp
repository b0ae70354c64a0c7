// kestrune-vault processes changing one vault at once lose nothing, and one killed at any moment
// leaves the old vault or the new one, whole.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "keeper_box.hpp"
#include "vault/items.hpp"
#include "vault/unlock.hpp"
#include "vault/vault_file.hpp"
#include "vault_fixtures.hpp"

namespace kestrune::keeper {
namespace {

using Clock = std::chrono::steady_clock;
using testing::RunningProcess;

std::unique_ptr<RunningProcess> start(const KeeperBox& box, std::vector<std::string> args, testing::Environment env) {
  args.push_back("--vault");
  args.push_back(box.vault_path());
  return std::make_unique<RunningProcess>(
      testing::RunOptions{.args = std::move(args), .env = std::move(env), .stdin_text = {}, .cwd = box.dir().path()},
      testing::vault_binary_path());
}

// title -> value of every readable item; a vault that does not open fails the test.
std::map<std::string, std::string> contents(const std::string& vault_path) {
  std::map<std::string, std::string> out;
  auto vault = vault::read_vault_file(vault_path);
  EXPECT_TRUE(vault.has_value()) << vault.error();
  if (!vault) return out;
  auto key = vault::unlock_with_password(*vault, kOwnerPassword);
  EXPECT_TRUE(key.has_value()) << "the vault no longer opens";
  if (!key) return out;
  std::size_t readable = 0;
  vault::for_each_readable_item(*vault, *key, [&](std::size_t, vault::Item&& item) {
    out[item.title] = item.password;
    ++readable;
    return true;
  });
  EXPECT_EQ(readable, vault->items.size()) << "an item no longer decrypts";
  return out;
}

TEST(KeeperConcurrency, AddsAtTheSameMomentAllLand) {
  constexpr int kProcesses = 6;
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);

  std::vector<std::unique_ptr<RunningProcess>> adders;
  for (int i = 0; i < kProcesses; ++i) {
    adders.push_back(start(box, {"add", "key-" + std::to_string(i)}, box.env()));
    adders.back()->send("value-" + std::to_string(i));
  }
  for (auto& adder : adders) adder->close_input();  // all of them go at once
  for (auto& adder : adders) {
    const auto result = adder->finish(std::chrono::seconds(60));
    EXPECT_EQ(result.status, 0) << result.err;
  }

  std::map<std::string, std::string> expected;
  for (int i = 0; i < kProcesses; ++i) expected["key-" + std::to_string(i)] = "value-" + std::to_string(i);
  EXPECT_EQ(contents(box.vault_path()), expected);
}

TEST(KeeperConcurrency, KillAtAnyMomentLeavesAWholeVault) {
  constexpr int kRounds = 8;
  constexpr int kFillerItems = 4000;  // a file of about a megabyte, so a write takes a while
  KeeperBox box;
  std::vector<vault::Item> filler;
  for (int i = 0; i < kFillerItems; ++i) filler.push_back(testing::test_item("filler-" + std::to_string(i), "f", false));
  testing::write_test_vault(box.vault_path(), filler, kOwnerPassword);

  // An uninterrupted run shows how long one takes; its write comes at the end, so kills are
  // spread around that end.
  const auto started = Clock::now();
  ASSERT_EQ(box.run({"add", "timed"}, "t").status, 0);
  const auto full_run = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);

  std::mt19937 random(4242);
  std::size_t expected_items = kFillerItems + 1;
  int landed = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto adder = start(box, {"add", "round-" + std::to_string(round)}, box.env());
    adder->send("r");
    adder->close_input();
    const auto wait = full_run * (40 + static_cast<int>(random() % 80)) / 100;
    std::this_thread::sleep_for(wait);
    adder->kill();
    adder.reset();

    const auto now = contents(box.vault_path());
    ASSERT_TRUE(now.size() == expected_items || now.size() == expected_items + 1) << "round " << round << ": " << now.size();
    if (now.size() == expected_items + 1) {
      EXPECT_EQ(now.at("round-" + std::to_string(round)), "r");
      ++expected_items;
      ++landed;
    }
  }
  std::cout << "kills after the write landed: " << landed << " of " << kRounds << "\n";
}

}  // namespace
}  // namespace kestrune::keeper
