#include "platform/watch.hpp"

#include <windows.h>

#include <atomic>

#include "platform/windows/windows_text.hpp"

namespace kestrune::platform {
namespace {

constexpr DWORD kNotifiedIntervalMs = 2000;
constexpr DWORD kPollingIntervalMs = 250;

std::atomic<bool> stop_flag = false;
HANDLE stop_event = nullptr;  // set by the console control handler, so a wait that runs ends

BOOL WINAPI on_console_control(DWORD kind) {
  if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT && kind != CTRL_CLOSE_EVENT) return FALSE;
  stop_flag = true;
  if (stop_event != nullptr) ::SetEvent(stop_event);
  return TRUE;
}

HANDLE change_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Waits on `handle` (none when null) and the stop event.
WaitEnd wait_on(HANDLE handle, DWORD timeout_ms) {
  if (stop_flag) return WaitEnd::kStop;
  HANDLE handles[2];
  DWORD count = 0;
  if (handle != nullptr) handles[count++] = handle;
  if (stop_event != nullptr) handles[count++] = stop_event;
  if (count == 0) {
    ::Sleep(timeout_ms);
  } else {
    ::WaitForMultipleObjects(count, handles, FALSE, timeout_ms);
  }
  return stop_flag ? WaitEnd::kStop : WaitEnd::kChanged;
}

}  // namespace

void catch_stop_signals() {
  if (stop_event == nullptr) stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(on_console_control, TRUE);
}

bool stop_requested() { return stop_flag; }

FolderWatch::FolderWatch(const std::string& folder) {
  const HANDLE handle = ::FindFirstChangeNotificationW(windows::widen(folder).c_str(), FALSE,
                                                       FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (handle != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(handle);
}

FolderWatch::~FolderWatch() {
  if (notified()) ::FindCloseChangeNotification(change_handle(handle_));
}

// Standard input is not waited on here: a pipe cannot be waited for on Windows, so the answer is
// read when the next question is asked.
WaitEnd FolderWatch::wait_for_change(bool) {
  if (!notified()) return wait_on(nullptr, kPollingIntervalMs);
  const WaitEnd end = wait_on(change_handle(handle_), kNotifiedIntervalMs);
  ::FindNextChangeNotification(change_handle(handle_));
  return end;
}

// A read of standard input blocks until a line or the end comes; the stop is seen after it.
WaitEnd wait_for_input() { return stop_flag ? WaitEnd::kStop : WaitEnd::kInput; }

void discard_typed_ahead_input() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input != nullptr && input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode)) ::FlushConsoleInputBuffer(input);
}

}  // namespace kestrune::platform
