#include "platform/spawn.hpp"

#include <windows.h>

#include <cwchar>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/windows/windows_text.hpp"
#include "text/command_line.hpp"

namespace kestrune::platform {

StartedProgram& StartedProgram::operator=(StartedProgram&& other) noexcept {
  std::swap(native_, other.native_);
  return *this;
}

StartedProgram::~StartedProgram() {
  if (native_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
}

std::optional<int> StartedProgram::exit_status() {
  if (native_ == -1) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(reinterpret_cast<HANDLE>(native_), &code) || code == STILL_ACTIVE) return std::nullopt;
  ::CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = -1;
  return static_cast<int>(code);
}

std::expected<StartedProgram, std::string> start_program(const std::string& program,
                                                         const std::vector<std::string>& args) {
  std::wstring command_line = windows::widen(program);
  for (const std::string& arg : args) {
    const std::u16string quoted = text::quote_command_line_argument(windows::as_utf16(windows::widen(arg)));
    command_line += L' ';
    command_line.append(quoted.begin(), quoted.end());
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // Searched for on the PATH by the system; no console window and no inherited handles.
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &started)) {
    return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
  }
  ::CloseHandle(started.hThread);
  return StartedProgram(reinterpret_cast<std::intptr_t>(started.hProcess));
}

namespace {

// This process's environment block with `variables` set in it (a name already there replaced,
// whatever its case), ending in two nulls.
std::wstring environment_with(const std::vector<std::pair<std::string, std::string>>& variables) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) entries.emplace_back(entry);
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : variables) {
    const std::wstring prefix = windows::widen(name + "=");
    std::erase_if(entries, [&](const std::wstring& entry) {
      return entry.size() >= prefix.size() &&
             ::CompareStringOrdinal(entry.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                    static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
    });
    entries.push_back(prefix + windows::widen(value));
  }
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

std::wstring system_program(const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return name;
  return std::wstring(folder, n) + L"\\" + name;
}

}  // namespace

std::expected<void, std::string> start_in_console_window(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& variables) {
  // Every part in quotes, where cmd takes & | < > ( ) ^ as they are; the whole in one more pair,
  // which cmd /s /k takes away.
  std::vector<std::string> parts{program};
  parts.insert(parts.end(), args.begin(), args.end());
  std::wstring command = L"\"";
  for (const std::string& part : parts) {
    if (part.find_first_of("%\"") != std::string::npos) {
      return std::unexpected("cannot hand " + part + " to a console window (it holds % or a quote)");
    }
    if (&part != &parts.front()) command += L' ';
    command += L'"' + windows::widen(part) + L'"';
  }
  command += L'"';
  std::wstring line = L"cmd.exe /d /s /k " + command;
  std::wstring environment = environment_with(variables);
  const std::wstring cmd = system_program(L"cmd.exe");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                        &started)) {
    return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {};
}

}  // namespace kestrune::platform
