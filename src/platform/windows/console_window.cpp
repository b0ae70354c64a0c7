#include "platform/console_window.hpp"

#include <windows.h>

#include "platform/console.hpp"

namespace kestrune::platform {
namespace {

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

// A Command Prompt is attached to the console it runs a program in, so such a console lists two
// processes or more; one made for this program lists it alone.
bool console_is_own() {
  if (!is_console(::GetStdHandle(STD_INPUT_HANDLE))) return false;
  DWORD processes[2] = {};
  return ::GetConsoleProcessList(processes, 2) == 1;
}

void wait_for_key_press(std::string_view prompt) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!is_console(input)) return;
  write_standard_error(prompt);
  ::FlushConsoleInputBuffer(input);
  for (;;) {
    INPUT_RECORD record{};
    DWORD read = 0;
    if (!::ReadConsoleInputW(input, &record, 1, &read) || read == 0) return;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

namespace {

bool attached(DWORD which) {
  const HANDLE stream = ::GetStdHandle(which);
  return stream != nullptr && stream != INVALID_HANDLE_VALUE && ::GetFileType(stream) != FILE_TYPE_UNKNOWN;
}

}  // namespace

bool standard_output_attached() { return attached(STD_OUTPUT_HANDLE); }

bool standard_error_attached() { return attached(STD_ERROR_HANDLE); }

}  // namespace kestrune::platform
