// The approver lock of a vault: one holder at a time, the holder named to whoever is refused, each
// vault's lock its own, and free again once its holder lets go or ends. Across processes it is
// shown end to end (tests/e2e/console_test.cpp, Watch.OneApproverPerVault...) on both systems.
#include "platform/approver_lock.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#endif

namespace kestrune::platform {
namespace {

using testing::TempDir;

std::int64_t own_process_id() {
#ifdef _WIN32
  return static_cast<std::int64_t>(::GetCurrentProcessId());
#else
  return static_cast<std::int64_t>(::getpid());
#endif
}

TEST(ApproverLock, OneHolderPerVaultAndTheRefusedOneIsToldWhoHoldsIt) {
  TempDir dir;
  const std::string vault = dir.file("vault.json");
  std::optional<ApproverLock> held;
  {
    auto first = ApproverLock::take(vault);
    ASSERT_TRUE(first.has_value());
    held.emplace(std::move(*first));
  }
  const auto second = ApproverLock::take(vault);
  ASSERT_FALSE(second.has_value()) << "a second approver of the vault got the lock";
  EXPECT_EQ(second.error().process_id, own_process_id());

  // Another spelling of the same vault meets the same lock.
  const auto respelt = ApproverLock::take(dir.path() + "/./vault.json");
  EXPECT_FALSE(respelt.has_value()) << "the same vault by another path got a lock of its own";

  // Another vault in the same folder has its own.
  EXPECT_TRUE(ApproverLock::take(dir.file("other.json")).has_value());

  held.reset();
  EXPECT_TRUE(ApproverLock::take(vault).has_value()) << "the lock outlived its holder";
}

TEST(ApproverLock, AMovedLockIsHeldOnceAndReleasedOnce) {
  TempDir dir;
  const std::string vault = dir.file("vault.json");
  auto taken = ApproverLock::take(vault);
  ASSERT_TRUE(taken.has_value());
  {
    const ApproverLock moved(std::move(*taken));
    EXPECT_FALSE(ApproverLock::take(vault).has_value());
  }
  EXPECT_TRUE(ApproverLock::take(vault).has_value());
}

#ifndef _WIN32
// What another process meets: the flock on an owner-only file beside the vault, held only while the
// holder lives, whose id the refused process is told.
TEST(ApproverLock, IsAnOwnerOnlyFileBesideTheVaultThatAnotherProcessCannotTake) {
  TempDir dir;
  const std::string vault = dir.file("vault.json");
  const std::string lock_file = dir.file("vault.agent-approver.lock");
  EXPECT_EQ(approver_lock_name(vault), lock_file);
  {
    const auto held = ApproverLock::take(vault);
    ASSERT_TRUE(held.has_value());
    struct stat info {};
    ASSERT_EQ(::lstat(lock_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const pid_t child = ::fork();
    if (child == 0) {
      const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
      ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process could take the held lock";
  }
  EXPECT_EQ(std::filesystem::file_size(lock_file), 0u) << "nothing is written into it";

  // Held by a child: the refusal names the child.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    const char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  const auto refused = ApproverLock::take(vault);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().process_id, static_cast<std::int64_t>(holder));
  EXPECT_TRUE(ApproverLock::take(vault).has_value()) << "a holder that died left the lock taken";
}

// A file planted under the lock's name by another user (in a sticky folder others may write), a
// link or a FIFO: never used nor followed, so the planter can neither keep our approver out nor
// make it open what the link leads to; the lock is kept in the home folder instead.
TEST(ApproverLock, ALockFileThatIsNotOursIsNeverUsedNorFollowed) {
  TempDir dir;
  const std::string lock_file = dir.file("vault.agent-approver.lock");
  const std::string target = dir.file("target");
  const bool root = ::geteuid() == 0;
  enum class Plant { kOtherUsersFile, kLink, kFifo };
  for (const Plant plant : {Plant::kOtherUsersFile, Plant::kLink, Plant::kFifo}) {
    if (plant == Plant::kOtherUsersFile && !root) continue;  // only root can hand a file to another user
    SCOPED_TRACE(static_cast<int>(plant));
    std::filesystem::remove(lock_file);
    switch (plant) {
      case Plant::kOtherUsersFile:
        dir.write("vault.agent-approver.lock", "");
        ASSERT_EQ(::chown(lock_file.c_str(), 65534, 65534), 0);  // nobody's
        ::chmod(lock_file.c_str(), 0666);
        break;
      case Plant::kLink: std::filesystem::create_symlink(target, lock_file); break;
      case Plant::kFifo: ASSERT_EQ(::mkfifo(lock_file.c_str(), 0666), 0); break;
    }
    // The planter holds a flock on their file all along.
    const int planted = plant == Plant::kOtherUsersFile ? ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (planted >= 0) ASSERT_EQ(::flock(planted, LOCK_EX | LOCK_NB), 0);
    {
      const auto held = ApproverLock::take(dir.file("vault.json"));
      EXPECT_TRUE(held.has_value()) << "a planted file kept the approver out";
    }
    if (planted >= 0) ::close(planted);
    EXPECT_FALSE(std::filesystem::exists(target)) << "the link was followed";
  }
  if (!root) GTEST_SKIP() << "the other user's file needs root to hand it over";
}
#endif

}  // namespace
}  // namespace kestrune::platform
