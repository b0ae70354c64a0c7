#include "platform/approver_lock.hpp"

#include <windows.h>

#include <mutex>
#include <set>

#include "platform/windows/session_names.hpp"
#include "platform/windows/windows_text.hpp"
#include "text/paths.hpp"

namespace kestrune::platform {
namespace {

// A mutex is re-entrant for the thread that owns it; the names held here make a second take in
// this process fail, as a second flock does on POSIX.
std::mutex held_mutex;
std::set<std::string> held_names;

// The memory block beside the mutex that names its holder.
std::wstring holder_record_name(const std::string& lock_name) { return windows::widen(lock_name + "-holder"); }

std::optional<std::int64_t> recorded_holder(const std::string& lock_name) {
  const windows::OwnedHandle record(::OpenFileMappingW(FILE_MAP_READ, FALSE, holder_record_name(lock_name).c_str()));
  if (!record.valid()) return std::nullopt;
  const void* view = ::MapViewOfFile(record.get(), FILE_MAP_READ, 0, 0, sizeof(DWORD));
  if (view == nullptr) return std::nullopt;
  const DWORD id = *static_cast<const volatile DWORD*>(view);
  ::UnmapViewOfFile(view);
  if (id == 0) return std::nullopt;  // the holder has not written it yet
  return static_cast<std::int64_t>(id);
}

// Made by the holder once it owns the mutex; it goes with the holder's last handle.
HANDLE record_holder(const std::string& lock_name) {
  const HANDLE record = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD),
                                             holder_record_name(lock_name).c_str());
  if (record == nullptr) return nullptr;
  if (void* view = ::MapViewOfFile(record, FILE_MAP_WRITE, 0, 0, sizeof(DWORD))) {
    *static_cast<volatile DWORD*>(view) = ::GetCurrentProcessId();
    ::UnmapViewOfFile(view);
  }
  return record;
}

}  // namespace

std::string approver_lock_name(const std::string& vault_path) {
  return windows::session_object_name(text::companion_path(vault_path, kApproverLockFileName), "kestrune-approver-");
}

std::expected<ApproverLock, ApproverLockHolder> ApproverLock::take(const std::string& vault_path) {
  std::string name = approver_lock_name(vault_path);
  const std::lock_guard guard(held_mutex);
  if (name.empty()) return ApproverLock(std::move(name), -1, -1);  // no full path: taken as free
  if (held_names.contains(name)) {
    return std::unexpected(ApproverLockHolder{static_cast<std::int64_t>(::GetCurrentProcessId())});
  }
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, windows::widen(name).c_str());
  if (mutex == nullptr) return ApproverLock(std::move(name), -1, -1);
  // WAIT_ABANDONED: the holder died without letting go; the lock is ours now.
  const DWORD waited = ::WaitForSingleObject(mutex, 0);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    ::CloseHandle(mutex);
    return std::unexpected(ApproverLockHolder{recorded_holder(name)});
  }
  const HANDLE record = record_holder(name);
  held_names.insert(name);
  return ApproverLock(std::move(name), reinterpret_cast<std::intptr_t>(mutex),
                      record == nullptr ? -1 : reinterpret_cast<std::intptr_t>(record));
}

ApproverLock::ApproverLock(ApproverLock&& other) noexcept
    : name_(std::move(other.name_)), native_(other.native_), holder_record_(other.holder_record_) {
  other.name_.clear();
  other.native_ = -1;
  other.holder_record_ = -1;
}

// The mutex is released by the thread that took it: the approver takes and drops it on its main
// thread, and a mutex whose owner thread ended is abandoned, which the next taker counts as free.
ApproverLock::~ApproverLock() {
  if (name_.empty()) return;
  const std::lock_guard guard(held_mutex);
  held_names.erase(name_);
  if (holder_record_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(holder_record_));
  if (native_ != -1) {
    ::ReleaseMutex(reinterpret_cast<HANDLE>(native_));
    ::CloseHandle(reinterpret_cast<HANDLE>(native_));
  }
}

}  // namespace kestrune::platform
