#include "platform/spawn.hpp"

#include <windows.h>

#include "platform/command_line.hpp"
#include "platform/windows/windows_text.hpp"

namespace kestrune::platform {

bool start_program(const std::string& program, const std::vector<std::string>& args) {
  std::wstring command_line = windows::widen(program);
  for (const std::string& arg : args) {
    const std::u16string quoted = quote_command_line_argument(windows::as_utf16(windows::widen(arg)));
    command_line += L' ';
    command_line.append(quoted.begin(), quoted.end());
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // Searched for on the PATH by the system; no console window and no inherited handles.
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &started)) {
    return false;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return true;
}

}  // namespace kestrune::platform
