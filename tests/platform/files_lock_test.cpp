#include "platform/files_lock.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
// The checks here ask a forked child to flock() the lock file; Windows has neither, and its lock is
// a named mutex. Processes excluding each other on Windows are shown by the policy and audit
// concurrency tests, which run many real processes against one folder, and the 10-second limit by
// OtherProcesses.AFilesLockHeldForeverFailsChangesAfterTenSecondsInsteadOfHanging.
TEST(FilesLock, ChecksNeedAForkedChildAndFlock) {
  GTEST_SKIP() << "fork() and flock() do not exist on Windows; the policy and audit concurrency tests show the "
                  "named-mutex lock across processes, and the end-to-end lock test its time limit";
}
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "temp_dir.hpp"

namespace kestrune::platform {
namespace {

using testing::TempDir;

constexpr unsigned kOtherUser = 65534;  // nobody

// Whether another process can flock() `path` right now, without waiting (O_DIRECTORY for a
// folder). The answer comes from a forked child, since flock() does not exclude the process that
// holds it.
bool another_process_can_lock(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ::_exit(2);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::_exit(0);
    ::_exit(errno == EWOULDBLOCK ? 1 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "the child could not open " << path;
  EXPECT_NE(WEXITSTATUS(status), 3) << "flock failed for another reason";
  return WEXITSTATUS(status) == 0;
}

unsigned mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(FilesLock, IsAnOwnerOnlyFileBesideTheVaultThatOutlivesItsHolder) {
  TempDir dir;
  const std::string lock_file = dir.file("vault.agent-files.lock");
  {
    FilesLock lock(dir.file("vault.json"));
    ASSERT_FALSE(lock.timed_out());
    EXPECT_FALSE(another_process_can_lock(lock_file));
    EXPECT_EQ(mode_of(lock_file), 0600u);
  }
  EXPECT_TRUE(another_process_can_lock(lock_file)) << "the lock outlived its owner";
  EXPECT_EQ(std::filesystem::file_size(lock_file), 0u) << "it never holds data";
}

TEST(FilesLock, IsReentrantForOneVault) {
  TempDir dir;
  const std::string lock_file = dir.file("vault.agent-files.lock");
  std::optional<FilesLock> outer(std::in_place, dir.file("vault.json"));
  {
    // Would wait for ever if the nested lock took a second flock on the file.
    FilesLock inner(dir.file("vault.json"));
    FilesLock innermost(dir.file("vault.json"));
    EXPECT_FALSE(another_process_can_lock(lock_file));
  }
  EXPECT_FALSE(another_process_can_lock(lock_file)) << "releasing a nested lock released the outer one";
  outer.reset();
  EXPECT_TRUE(another_process_can_lock(lock_file));
}

TEST(FilesLock, LocksOfOtherVaultsAndTheFolderItselfAreIndependent) {
  TempDir first, second;
  FilesLock lock(first.file("vault.json"));
  EXPECT_FALSE(another_process_can_lock(first.file("vault.agent-files.lock")));
  FilesLock other_vault(first.file("work.json"));
  EXPECT_FALSE(other_vault.timed_out());
  FilesLock other_folder(second.file("vault.json"));
  EXPECT_FALSE(other_folder.timed_out());
  // Anyone who can read a folder can flock() it: the lock no longer has anything to do with it.
  EXPECT_TRUE(another_process_can_lock(first.path()));
}

TEST(FilesLock, MissingFolderIsNoLockAndNoHang) {
  TempDir dir;
  FilesLock lock(dir.file("absent/vault.json"));
  FilesLock again(dir.file("absent/vault.json"));
  EXPECT_FALSE(lock.timed_out());
  EXPECT_FALSE(std::filesystem::exists(dir.file("absent")));
}

TEST(FilesLock, AnOwnLockFileOthersCouldOpenIsMadeOwnerOnly) {
  TempDir dir;
  dir.write("vault.agent-files.lock", "");
  ::chmod(dir.file("vault.agent-files.lock").c_str(), 0666);
  FilesLock lock(dir.file("vault.json"));
  EXPECT_EQ(mode_of(dir.file("vault.agent-files.lock")), 0600u);
  EXPECT_FALSE(another_process_can_lock(dir.file("vault.agent-files.lock")));
}

// In a sticky folder others may write, another user can put a file under the lock's name first,
// which we can neither remove nor replace. It must not let them hold our lock, nor trick us into
// opening what it leads to: it is not used, and the lock is taken in the home folder.
TEST(FilesLock, ALockFileThatIsNotOursIsNeverUsedNorFollowed) {
  TempDir dir;
  const std::string lock_file = dir.file("vault.agent-files.lock");
  const std::string target = dir.file("target");
  const bool root = ::geteuid() == 0;
  enum class Plant { kOtherUsersFile, kLink, kFifo };
  for (const Plant plant : {Plant::kOtherUsersFile, Plant::kLink, Plant::kFifo}) {
    if (plant == Plant::kOtherUsersFile && !root) continue;  // only root can hand a file to another user
    std::filesystem::remove(lock_file);
    switch (plant) {
      case Plant::kOtherUsersFile:
        dir.write("vault.agent-files.lock", "");
        ASSERT_EQ(::chown(lock_file.c_str(), kOtherUser, kOtherUser), 0);
        ::chmod(lock_file.c_str(), 0666);
        break;
      case Plant::kLink: std::filesystem::create_symlink(target, lock_file); break;
      case Plant::kFifo: ASSERT_EQ(::mkfifo(lock_file.c_str(), 0666), 0); break;
    }
    // The planter holds a flock on their file all along.
    const int planted = plant == Plant::kOtherUsersFile ? ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (planted >= 0) ASSERT_EQ(::flock(planted, LOCK_EX | LOCK_NB), 0);
    {
      FilesLock lock(dir.file("vault.json"));
      EXPECT_FALSE(lock.timed_out()) << static_cast<int>(plant);
    }
    if (planted >= 0) ::close(planted);
    EXPECT_FALSE(std::filesystem::exists(target)) << "the link was followed";
  }
  if (!root) GTEST_SKIP() << "the other user's file needs root to hand it over";
}

// A child that holds the vault's lock for `hold` and then exits; returns once it holds it.
pid_t hold_lock_in_child(const std::string& vault_path, std::chrono::milliseconds hold) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const FilesLock lock(vault_path);
    if (lock.timed_out()) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::usleep(static_cast<useconds_t>(hold.count() * 1000));
    ::_exit(0);
  }
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the child never held the lock";
  ::close(ready[0]);
  ::close(ready[1]);
  return child;
}

// The wait for the lock ends when its holder lets go, or at the deadline, and never later: also
// in a thread that blocks every signal (the timer that ends a blocked flock() signals the thread).
TEST(FilesLock, AWaiterHasTheLockWhenItsHolderLetsGoAndGivesUpAtItsDeadline) {
  using std::chrono::milliseconds;
  const struct {
    const char* what;
    milliseconds hold;
    milliseconds wait;
    bool block_signals;
    bool times_out;
  } cases[] = {
      {"let go within the wait", milliseconds(300), milliseconds(10000), false, false},
      {"held past the wait", milliseconds(3000), milliseconds(300), false, true},
      {"held past the wait, every signal blocked", milliseconds(3000), milliseconds(300), true, true},
      {"let go within the wait, every signal blocked", milliseconds(300), milliseconds(10000), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const pid_t holder = hold_lock_in_child(dir.file("vault.json"), c.hold);
    sigset_t all, saved;
    ::sigfillset(&all);
    if (c.block_signals) ::pthread_sigmask(SIG_BLOCK, &all, &saved);
    const auto start = std::chrono::steady_clock::now();
    std::optional<FilesLock> lock(std::in_place, dir.file("vault.json"), c.wait);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (c.block_signals) ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    EXPECT_EQ(lock->timed_out(), c.times_out);
    if (c.times_out) {
      EXPECT_GE(waited, c.wait) << "gave up before its deadline";
      EXPECT_LT(waited, c.hold) << "waited past its deadline";
    } else {
      EXPECT_LT(waited, c.wait);
      EXPECT_FALSE(another_process_can_lock(dir.file("vault.agent-files.lock")));
    }
    lock.reset();
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
  }
}

// The wake signal ends the wait and nothing else: a blocking call the thread makes after a wait
// that timed out is not interrupted.
TEST(FilesLock, AWaitThatTimedOutLeavesNoSignalBehind) {
  TempDir dir;
  const pid_t holder = hold_lock_in_child(dir.file("vault.json"), std::chrono::milliseconds(3000));
  EXPECT_TRUE(FilesLock(dir.file("vault.json"), std::chrono::milliseconds(100)).timed_out());
  int later[2];
  ASSERT_EQ(::pipe(later), 0);
  std::thread writer([&] {
    ::usleep(200'000);
    (void)!::write(later[1], "y", 1);
  });
  char byte = 0;
  EXPECT_EQ(::read(later[0], &byte, 1), 1) << "interrupted: " << std::strerror(errno);
  writer.join();
  ::close(later[0]);
  ::close(later[1]);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

}  // namespace
}  // namespace kestrune::platform
#endif
