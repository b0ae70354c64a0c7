/*
 * Keeps per-program settings and login starts as string values under HKEY_CURRENT_USER, so they
 * belong to the account and not the machine. Settings lie in one key per program, a value for each
 * name; login starts share the Run key, whose values are command lines Windows runs when the
 * account logs on. Callers pass and get UTF-8, converted on the way in and out. A failed read
 * gives nothing, without a reason, while a failed write or removal gives an error text.
 */
#include "platform/user_settings.hpp"

#include <windows.h>

#include <vector>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/windows/windows_text.hpp"
#include "text/command_line.hpp"

namespace kestrune::platform {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring settings_key(const std::string& program) { return windows::widen("Software\\kestrune-mcp\\" + program); }

std::unexpected<std::string> failed(std::string_view what, LSTATUS status) {
  return std::unexpected(std::string(what) + ": " + os_error_text(static_cast<int>(status)));
}

// A string value of the account's key, or nothing.
std::optional<std::string> read_value(const std::wstring& key, const std::wstring& name) {
  DWORD size = 0;
  // With no buffer, this call asks only for the size in bytes. RRF_RT_REG_SZ makes a value of
  // another type fail, so it reads as absent.
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size == 0) {
    return std::nullopt;
  }
  // One zeroed unit more than reported: for 8 bytes, 8 / 2 + 1 makes 5 units, and the second call
  // is offered 10 bytes. A value that has outgrown this in between fails there and gives nothing.
  std::vector<wchar_t> value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Takes the text up to its first null; an unpaired surrogate in it makes the result nothing.
  return windows::narrow(value.data());
}

std::expected<void, std::string> write_value(const std::wstring& key, const std::wstring& name,
                                             const std::wstring& value) {
  HKEY opened = nullptr;
  // Opens the key if it is there and makes it otherwise, so a first write needs no setup.
  if (const LSTATUS status =
          ::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr);
      status != ERROR_SUCCESS) {
    return failed("the registry key could not be made", status);
  }
  // The size is in bytes and counts the terminator: "on" is (2 + 1) * 2 = 6.
  const LSTATUS status = ::RegSetValueExW(opened, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(opened);
  if (status != ERROR_SUCCESS) return failed("the registry value could not be written", status);
  return {};
}

}  // namespace

std::optional<std::string> remembered_setting(const std::string& program, const std::string& name) {
  return read_value(settings_key(program), windows::widen(name));
}

std::expected<void, std::string> remember_setting(const std::string& program, const std::string& name,
                                                  const std::string& value) {
  return write_value(settings_key(program), windows::widen(name), windows::widen(value));
}

std::optional<std::string> login_start(const std::string& program) {
  return read_value(kRunKey, windows::widen(program));
}

std::expected<void, std::string> set_login_start(const std::string& program,
                                                 const std::optional<std::vector<std::string>>& args) {
  // An empty list still sets a login start, one without arguments; only a missing list removes it.
  if (args) {
    std::vector<std::u16string> wide_args;
    for (const std::string& arg : *args) wide_args.push_back(windows::as_utf16(windows::widen(arg)));
    const std::u16string line =
        text::join_command_line(windows::as_utf16(windows::widen(own_program_path())), wide_args);
    return write_value(kRunKey, windows::widen(program), std::wstring(line.begin(), line.end()));
  }
  HKEY opened = nullptr;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &opened);
  // No key, or below no value, already is the state asked for, so removing twice succeeds.
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS) return failed("the login start could not be changed", status);
  status = ::RegDeleteValueW(opened, windows::widen(program).c_str());
  ::RegCloseKey(opened);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return failed("the login start could not be removed", status);
  }
  return {};
}

}  // namespace kestrune::platform
