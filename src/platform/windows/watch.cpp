#include "platform/watch.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

#include "platform/windows/windows_text.hpp"

namespace kestrune::platform {
namespace {

constexpr DWORD kNotifiedIntervalMs = 2000;
constexpr DWORD kPollingIntervalMs = 250;
// How often a pipe on standard input is looked at while a watch also waits for it.
constexpr DWORD kInputPollMs = 50;

std::atomic<bool> stop_flag = false;
HANDLE stop_event = nullptr;  // set by the console control handler, so a wait that runs ends

BOOL WINAPI on_console_control(DWORD kind) {
  if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT && kind != CTRL_CLOSE_EVENT) return FALSE;
  stop_flag = true;
  if (stop_event != nullptr) ::SetEvent(stop_event);
  return TRUE;
}

HANDLE change_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Waits on the handles given (the null ones left out) and the stop event: the index among those
// given of the one that ended the wait, `count` for the stop event, or nothing at the timeout.
std::optional<std::size_t> wait_on(std::initializer_list<HANDLE> given, DWORD timeout_ms) {
  if (stop_flag) return given.size();
  HANDLE handles[4];
  std::size_t index_of[4];
  DWORD count = 0;
  std::size_t i = 0;
  for (const HANDLE handle : given) {
    if (handle != nullptr) {
      index_of[count] = i;
      handles[count++] = handle;
    }
    ++i;
  }
  if (stop_event != nullptr) {
    index_of[count] = given.size();
    handles[count++] = stop_event;
  }
  if (count == 0) {
    ::Sleep(timeout_ms);
    return std::nullopt;
  }
  const DWORD ended = ::WaitForMultipleObjects(count, handles, FALSE, timeout_ms);
  if (ended >= WAIT_OBJECT_0 && ended < WAIT_OBJECT_0 + count) return index_of[ended - WAIT_OBJECT_0];
  return std::nullopt;
}

// The identity of the folder at `path` (volume serial number, file index), or nothing when no
// folder is there.
std::optional<std::pair<std::uint64_t, std::uint64_t>> folder_identity(const std::string& path) {
  windows::OwnedHandle folder(::CreateFileW(windows::widen(path).c_str(), 0,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return std::nullopt;
  return std::pair{static_cast<std::uint64_t>(info.dwVolumeSerialNumber),
                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

HANDLE changes_in(const std::string& folder, DWORD filter) {
  const HANDLE handle = ::FindFirstChangeNotificationW(windows::widen(folder).c_str(), FALSE, filter);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// Standard input when it is a pipe, which no wait function can wait on; else null.
HANDLE pipe_input() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE || ::GetFileType(input) != FILE_TYPE_PIPE) return nullptr;
  return input;
}

// True when the pipe has bytes to read, or has ended (its writer closed it): a read will not block.
bool pipe_ready(HANDLE pipe) {
  DWORD available = 0;
  if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return true;  // the read says why
  return available > 0;
}

}  // namespace

void catch_stop_signals() {
  if (stop_event == nullptr) stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(on_console_control, TRUE);
}

bool stop_requested() { return stop_flag; }

void request_stop() {
  stop_flag = true;
  if (stop_event != nullptr) ::SetEvent(stop_event);
}

// The folder's notification, and its parent's for folders renamed, made or removed there: the
// folder's own says nothing when the folder itself is moved aside or replaced.
FolderWatch::FolderWatch(const std::string& folder) : folder_(folder) {
  if (const HANDLE parent = changes_in(folder + "\\..", FILE_NOTIFY_CHANGE_DIR_NAME))
    watch_ = reinterpret_cast<std::intptr_t>(parent);
  (void)follow_folder();
}

FolderWatch::~FolderWatch() {
  if (handle_ != -1) ::FindCloseChangeNotification(change_handle(handle_));
  if (watch_ != -1) ::FindCloseChangeNotification(change_handle(watch_));
}

bool FolderWatch::notified() const { return handle_ != -1; }

bool FolderWatch::follow_folder() {
  const auto identity = folder_identity(folder_);
  if (identity && handle_ != -1 && identity->first == device_ && identity->second == file_) return false;
  if (handle_ != -1) ::FindCloseChangeNotification(change_handle(handle_));
  handle_ = -1;
  if (!identity) return false;  // polled until a folder is there again
  const HANDLE handle = changes_in(folder_, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (handle == nullptr) return false;
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  device_ = identity->first;
  file_ = identity->second;
  return true;
}

// A pipe on standard input cannot be waited for on Windows, so it is looked at between short waits
// for the folder. A console's input is not waited on (any key or focus event would wake the wait):
// what is typed there is read when the next question is asked.
WaitEnd FolderWatch::wait_for_change(bool or_input) {
  if (follow_folder()) return WaitEnd::kChanged;
  const HANDLE change = notified() ? change_handle(handle_) : nullptr;
  const HANDLE parent = watch_ != -1 ? change_handle(watch_) : nullptr;
  const DWORD interval = notified() ? kNotifiedIntervalMs : kPollingIntervalMs;
  const HANDLE input = or_input ? pipe_input() : nullptr;
  WaitEnd end = WaitEnd::kChanged;
  std::optional<std::size_t> ended;
  for (DWORD waited = 0; waited < interval; waited += kInputPollMs) {
    if (input != nullptr && pipe_ready(input)) {
      end = WaitEnd::kInput;
      break;
    }
    ended = wait_on({change, parent}, input == nullptr ? interval : kInputPollMs);
    if (ended || input == nullptr) break;
  }
  if (stop_flag) end = WaitEnd::kStop;
  if (ended == 0u) ::FindNextChangeNotification(change);
  if (ended == 1u) {
    ::FindNextChangeNotification(parent);
    (void)follow_folder();
  }
  return end;
}

WaitEnd FolderWatch::wait_for(WakeUp& wake, bool or_change, std::optional<std::chrono::milliseconds> timeout) {
  if (or_change && follow_folder()) return WaitEnd::kChanged;
  DWORD timeout_ms = INFINITE;
  if (timeout)
    timeout_ms = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout->count(), 0, 1 << 30));
  const HANDLE woken = wake.read_ != -1 ? reinterpret_cast<HANDLE>(wake.read_) : nullptr;
  const HANDLE change = or_change && notified() ? change_handle(handle_) : nullptr;
  const HANDLE parent = or_change && watch_ != -1 ? change_handle(watch_) : nullptr;
  const bool polling = (or_change && !notified()) || woken == nullptr;
  if (polling && timeout_ms > kPollingIntervalMs) timeout_ms = kPollingIntervalMs;
  HANDLE handles[3];
  DWORD count = 0;
  if (woken != nullptr) handles[count++] = woken;
  const DWORD first_change = count;
  if (change != nullptr) handles[count++] = change;
  const DWORD parent_at = count;
  if (parent != nullptr) handles[count++] = parent;
  if (count == 0) {
    ::Sleep(timeout_ms);
    return WaitEnd::kChanged;
  }
  const DWORD ended = ::WaitForMultipleObjects(count, handles, FALSE, timeout_ms);
  if (woken != nullptr && ended == WAIT_OBJECT_0) return WaitEnd::kWoken;  // an auto-reset event: taken
  if (change != nullptr && ended == WAIT_OBJECT_0 + first_change) {
    ::FindNextChangeNotification(change);
    return WaitEnd::kChanged;
  }
  if (parent != nullptr && ended == WAIT_OBJECT_0 + parent_at) {
    ::FindNextChangeNotification(parent);
    (void)follow_folder();
    return WaitEnd::kChanged;
  }
  return polling ? WaitEnd::kChanged : WaitEnd::kTimedOut;
}

WakeUp::WakeUp() {
  const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event != nullptr) read_ = reinterpret_cast<std::intptr_t>(event);
}

WakeUp::~WakeUp() {
  if (read_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(read_));
}

void WakeUp::signal() {
  if (read_ != -1) ::SetEvent(reinterpret_cast<HANDLE>(read_));
}

// A read of standard input blocks until a line or the end comes; the stop is seen after it.
WaitEnd wait_for_input() { return stop_flag ? WaitEnd::kStop : WaitEnd::kInput; }

void discard_typed_ahead_input() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input != nullptr && input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode))
    ::FlushConsoleInputBuffer(input);
}

}  // namespace kestrune::platform
