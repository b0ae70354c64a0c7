#include "platform/watch.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>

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

// Waits on `handle` (none when null) and the stop event; true when the wait ended before its time.
bool wait_on(HANDLE handle, DWORD timeout_ms) {
  if (stop_flag) return true;
  HANDLE handles[2];
  DWORD count = 0;
  if (handle != nullptr) handles[count++] = handle;
  if (stop_event != nullptr) handles[count++] = stop_event;
  if (count == 0) {
    ::Sleep(timeout_ms);
    return false;
  }
  return ::WaitForMultipleObjects(count, handles, FALSE, timeout_ms) != WAIT_TIMEOUT;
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

FolderWatch::FolderWatch(const std::string& folder) {
  const HANDLE handle = ::FindFirstChangeNotificationW(windows::widen(folder).c_str(), FALSE,
                                                       FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (handle != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(handle);
}

FolderWatch::~FolderWatch() {
  if (notified()) ::FindCloseChangeNotification(change_handle(handle_));
}

// A pipe on standard input cannot be waited for on Windows, so it is looked at between short waits
// for the folder. A console's input is not waited on (any key or focus event would wake the wait):
// what is typed there is read when the next question is asked.
WaitEnd FolderWatch::wait_for_change(bool or_input) {
  const HANDLE change = notified() ? change_handle(handle_) : nullptr;
  const DWORD interval = notified() ? kNotifiedIntervalMs : kPollingIntervalMs;
  const HANDLE input = or_input ? pipe_input() : nullptr;
  WaitEnd end = WaitEnd::kChanged;
  if (input == nullptr) {
    wait_on(change, interval);
  } else {
    for (DWORD waited = 0; waited < interval; waited += kInputPollMs) {
      if (pipe_ready(input)) {
        end = WaitEnd::kInput;
        break;
      }
      if (wait_on(change, kInputPollMs)) break;
    }
  }
  if (stop_flag) end = WaitEnd::kStop;
  if (change != nullptr) ::FindNextChangeNotification(change);
  return end;
}

WaitEnd FolderWatch::wait_for(WakeUp& wake, bool or_change, std::optional<std::chrono::milliseconds> timeout) {
  DWORD timeout_ms = INFINITE;
  if (timeout)
    timeout_ms = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout->count(), 0, 1 << 30));
  const HANDLE woken = wake.read_ != -1 ? reinterpret_cast<HANDLE>(wake.read_) : nullptr;
  const HANDLE change = or_change && notified() ? change_handle(handle_) : nullptr;
  const bool polling = (or_change && !notified()) || woken == nullptr;
  if (polling && timeout_ms > kPollingIntervalMs) timeout_ms = kPollingIntervalMs;
  HANDLE handles[2];
  DWORD count = 0;
  if (woken != nullptr) handles[count++] = woken;
  if (change != nullptr) handles[count++] = change;
  if (count == 0) {
    ::Sleep(timeout_ms);
    return WaitEnd::kChanged;
  }
  const DWORD ended = ::WaitForMultipleObjects(count, handles, FALSE, timeout_ms);
  if (woken != nullptr && ended == WAIT_OBJECT_0) return WaitEnd::kWoken;  // an auto-reset event: taken
  if (change != nullptr && ended == WAIT_OBJECT_0 + count - 1) {
    ::FindNextChangeNotification(change);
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
