#include "platform/files_lock.hpp"

#include <windows.h>
#include <sodium.h>

#include <vector>

#include "platform/held_locks.hpp"
#include "platform/names.hpp"
#include "platform/random.hpp"
#include "platform/windows/session_names.hpp"
#include "platform/windows/windows_text.hpp"
#include "text/paths.hpp"

namespace kestrune::platform {

std::string windows::session_object_name(const std::string& path, std::string_view prefix) {
  const std::wstring wide = windows::widen(path);
  std::vector<wchar_t> full(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  ::CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  const std::string name = windows::lossy_narrow(std::wstring_view(full.data(), full.size()));
  ensure_sodium();
  std::uint8_t digest[16];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(name.data()), name.size(), nullptr,
                     0);
  return "Local\\" + std::string(prefix) + lower_hex(digest);
}

namespace {

std::string mutex_name_for(const std::string& lock_path) {
  return windows::session_object_name(lock_path, "kestrune-files-lock-");
}

}  // namespace

FilesLock::FilesLock(const std::string& vault_path, std::chrono::milliseconds longest_wait)
    : key_(mutex_name_for(text::companion_path(vault_path, kLockFileName))) {
  auto [held, outermost] = enter_held_lock(key_);
  if (!outermost) {
    timed_out_ = held.timed_out;
    return;
  }
  if (key_.empty()) return;
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, windows::widen(key_).c_str());
  if (mutex == nullptr) return;
  held.native = reinterpret_cast<std::intptr_t>(mutex);
  // WAIT_ABANDONED: the holder died; the files are whole (every write is an atomic replace).
  const DWORD waited = ::WaitForSingleObject(mutex, static_cast<DWORD>(longest_wait.count()));
  held.owned = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  held.timed_out = waited == WAIT_TIMEOUT;
  timed_out_ = held.timed_out;
}

FilesLock::~FilesLock() {
  leave_held_lock(key_, [](HeldLock& held) {
    if (held.native == -1) return;
    const HANDLE mutex = reinterpret_cast<HANDLE>(held.native);
    if (held.owned) ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
  });
}

}  // namespace kestrune::platform
