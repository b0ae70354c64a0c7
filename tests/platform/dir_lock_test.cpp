#include "platform/dir_lock.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
// The checks here ask a forked child to flock() the folder; Windows has neither, and its lock is a
// named mutex. Processes excluding each other on Windows are shown by the policy and audit
// concurrency tests, which run many real processes against one folder, and the 10-second limit by
// OtherProcesses.AFolderLockHeldForeverFailsChangesAfterTenSecondsInsteadOfHanging.
TEST(DirLock, ChecksNeedAForkedChildAndFlock) {
  GTEST_SKIP() << "fork() and flock() do not exist on Windows; the policy and audit concurrency tests show the "
                  "named-mutex lock across processes, and the end-to-end lock test its time limit";
}
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "temp_dir.hpp"

namespace kestrune::platform {
namespace {

using testing::TempDir;

// Whether another process can take the lock on `directory` right now, without waiting.
// The answer comes from a forked child, since flock() does not exclude the process that holds it.
bool another_process_can_lock(const std::string& directory) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) ::_exit(2);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::_exit(0);
    ::_exit(errno == EWOULDBLOCK ? 1 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "the child could not open " << directory;
  EXPECT_NE(WEXITSTATUS(status), 3) << "flock failed for another reason";
  return WEXITSTATUS(status) == 0;
}

TEST(DirLock, ExcludesOtherProcessesWhileHeld) {
  TempDir dir;
  EXPECT_TRUE(another_process_can_lock(dir.path()));
  {
    DirLock lock(dir.file("vault.json"));
    EXPECT_FALSE(another_process_can_lock(dir.path()));
  }
  EXPECT_TRUE(another_process_can_lock(dir.path())) << "the lock outlived its owner";
}

TEST(DirLock, IsReentrantForFilesOfTheSameDirectory) {
  TempDir dir;
  std::optional<DirLock> outer(std::in_place, dir.file("vault.agent-pending.json"));
  {
    // Would wait for ever if the nested lock took a second flock on the directory.
    DirLock inner(dir.file("vault.agents-audit.enc"));
    DirLock innermost(dir.file("vault.agents-audit.enc"));
    EXPECT_FALSE(another_process_can_lock(dir.path()));
  }
  EXPECT_FALSE(another_process_can_lock(dir.path())) << "releasing a nested lock released the outer one";
  outer.reset();
  EXPECT_TRUE(another_process_can_lock(dir.path()));
}

TEST(DirLock, LocksOfDifferentDirectoriesAreIndependent) {
  TempDir first, second;
  DirLock lock(first.file("vault.json"));
  EXPECT_FALSE(another_process_can_lock(first.path()));
  EXPECT_TRUE(another_process_can_lock(second.path()));
}

TEST(DirLock, MissingDirectoryIsNoLockAndNoHang) {
  TempDir dir;
  DirLock lock(dir.file("absent/vault.json"));
  DirLock again(dir.file("absent/vault.json"));
  EXPECT_TRUE(another_process_can_lock(dir.path()));
}

}  // namespace
}  // namespace kestrune::platform
#endif
