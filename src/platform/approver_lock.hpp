// One approver per vault: `watch --ask`, `watch --dialog` and the Windows approver each hold this
// lock while they answer requests, so that two of them never ask the person about one request.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::platform {

// The lock file's companion name: "vault.json" is locked through "vault.agent-approver.lock".
inline constexpr std::string_view kApproverLockFileName = "agent-approver.lock";

// Who holds a vault's approver lock: the process's id, when the system tells it.
struct ApproverLockHolder {
  std::optional<std::int64_t> process_id;
};

// Held for the object's lifetime, taken without waiting: a second approver is told who holds it.
//
// POSIX: a flock on the lock file beside the vault, made, opened and kept as FilesLock keeps its
// own (owner-only, never through a link, never another user's file: then one in the home folder
// named after this one). The holder's id is read from the system's table of locks (/proc/locks);
// nothing is written into the file. Windows: a named mutex of this logon session, named after the
// lock file's full path as FilesLock's is, and beside it a small named block of memory holding the
// holder's process id; no file is created.
//
// Within one process the lock is held once: a second take in the same process finds it held by
// this process. Where no lock file can be had (a folder that does not exist or that we may not
// write) the lock is taken as free: the answers' writes then fail on their own.
class ApproverLock {
 public:
  static std::expected<ApproverLock, ApproverLockHolder> take(const std::string& vault_path);

  ApproverLock(ApproverLock&& other) noexcept;
  ApproverLock& operator=(ApproverLock&&) = delete;
  ApproverLock(const ApproverLock&) = delete;
  ~ApproverLock();

 private:
  ApproverLock(std::string name, std::intptr_t native, std::intptr_t holder_record)
      : name_(std::move(name)), native_(native), holder_record_(holder_record) {}

  std::string name_;                  // approver_lock_name(); empty once moved from
  std::intptr_t native_ = -1;         // the descriptor (POSIX) or mutex handle (Windows); -1: none
  std::intptr_t holder_record_ = -1;  // Windows: the memory block naming the holder; -1: none
};

// The name of the vault's approver lock, the same text in every process of this logon session:
// the lock file's path (POSIX), the mutex's name (Windows). The Windows approver names its window
// after it, so that a second start finds the first.
std::string approver_lock_name(const std::string& vault_path);

}  // namespace kestrune::platform
