#include "platform/approver_lock.hpp"

#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/files.hpp"
#include "platform/names.hpp"
#include "platform/posix/lock_file.hpp"
#include "platform/random.hpp"
#include "text/paths.hpp"

namespace kestrune::platform {
namespace {

// The lock names this process holds: flock() would refuse a second descriptor of this process
// too, but the Windows mutex would not, and both must say the same.
std::mutex held_mutex;
std::set<std::string> held_names;

// Where the lock is kept when the file beside the vault is not ours: one home-folder file per
// vault, so that approvers of two vaults never keep each other out.
std::string home_name_for(const std::string& lock_path) {
  ensure_sodium();
  std::uint8_t digest[16];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(lock_path.data()), lock_path.size(),
                     nullptr, 0);
  return ".kestrune-approver-" + lower_hex(digest) + ".lock";
}

// The process holding a flock on the file open at `fd`, from the kernel's table of locks: a line
// "1: FLOCK  ADVISORY  WRITE {pid} {major}:{minor}:{inode} 0 EOF" (the numbers of the device in
// hexadecimal); waiters' lines ("1: -> FLOCK ...") are not holders.
std::optional<std::int64_t> flock_holder(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", ::major(info.st_dev), ::minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  const auto table = read_text_file("/proc/locks");
  if (!table) return std::nullopt;
  std::istringstream lines(*table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, where;
    std::int64_t pid = 0;
    if (!(fields >> number >> kind) || kind != "FLOCK") continue;
    if (!(fields >> advisory >> mode >> pid >> where)) continue;
    if (where == device && pid > 0) return pid;
  }
  return std::nullopt;
}

}  // namespace

std::string approver_lock_name(const std::string& vault_path) {
  return text::companion_path(vault_path, kApproverLockFileName);
}

std::expected<ApproverLock, ApproverLockHolder> ApproverLock::take(const std::string& vault_path) {
  std::string name = approver_lock_name(vault_path);
  const std::lock_guard guard(held_mutex);
  if (held_names.contains(name)) return std::unexpected(ApproverLockHolder{static_cast<std::int64_t>(::getpid())});
  int fd = open_lock_file_descriptor(name, home_name_for(name));
  int locked = 0;
  while (fd >= 0 && (locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (fd >= 0 && locked != 0) {
    const bool held = errno == EWOULDBLOCK;
    const auto holder = held ? flock_holder(fd) : std::nullopt;
    ::close(fd);
    if (held) return std::unexpected(ApproverLockHolder{holder});
    fd = -1;  // no lock to be had: taken as free
  }
  held_names.insert(name);
  return ApproverLock(std::move(name), fd, -1);
}

ApproverLock::ApproverLock(ApproverLock&& other) noexcept
    : name_(std::move(other.name_)), native_(other.native_), holder_record_(other.holder_record_) {
  other.name_.clear();
  other.native_ = -1;
}

ApproverLock::~ApproverLock() {
  if (name_.empty()) return;
  const std::lock_guard guard(held_mutex);
  held_names.erase(name_);
  if (native_ >= 0) ::close(static_cast<int>(native_));  // closing releases the flock
}

}  // namespace kestrune::platform
