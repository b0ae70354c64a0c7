#include "platform/identity.hpp"

#include <windows.h>

#include <vector>

#include "platform/windows/windows_text.hpp"

namespace kestrune::platform {
namespace {

using windows::lossy_narrow;
using windows::OwnedHandle;
using windows::widen;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// GetFullPathNameW: absolute, "." and ".." resolved as text, "/" turned into "\".
std::wstring full_path_name(const std::wstring& path) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return {};
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(n);
  }
}

// The folder as the file system spells it (GetFinalPathNameByHandleW), without the "\\?\" that
// call puts in front; the folder as given when it cannot be opened.
std::wstring final_folder(const std::wstring& folder) {
  const OwnedHandle handle(::CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return folder;
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return folder;
    if (n < buffer.size()) {
      std::wstring spelled(buffer.data(), n);
      if (spelled.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + spelled.substr(8);
      if (spelled.starts_with(L"\\\\?\\")) return spelled.substr(4);
      return spelled;
    }
    buffer.resize(n);
  }
}

// The name of the file `name` in `folder` as the folder holds it (its case, its long name), or
// `name` when there is none. Names with wildcards are no file names on Windows and stay as given.
std::wstring spelled_name(const std::wstring& folder, const std::wstring& name) {
  if (name.find_first_of(L"*?") != std::wstring::npos) return name;
  const std::wstring joined = is_separator(folder.back()) ? folder + name : folder + L"\\" + name;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(joined.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return name;
  ::FindClose(search);
  return found.cFileName;
}

}  // namespace

std::optional<std::string> login_user_name() {
  std::vector<wchar_t> buffer(257);  // UNLEN + 1
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!::GetUserNameW(buffer.data(), &size)) {
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    buffer.resize(size);
    if (!::GetUserNameW(buffer.data(), &size)) return std::nullopt;
  }
  if (size <= 1) return std::nullopt;  // the size counts the terminating zero
  return lossy_narrow(std::wstring_view(buffer.data(), size - 1));
}

std::optional<std::string> computer_name() {
  wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(buffer, &size) || size == 0) return std::nullopt;
  return lossy_narrow(std::wstring_view(buffer, size));
}

std::string full_path(const std::string& path) {
  const std::wstring full = full_path_name(widen(path));
  if (full.empty()) return path;
  const std::size_t cut = full.find_last_of(L"\\/");
  if (cut == std::wstring::npos || cut + 1 == full.size()) return lossy_narrow(full);
  std::wstring folder = full.substr(0, cut);
  // A drive's root keeps its separator ("C:\"), or it would name the drive's working folder.
  if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
  folder = final_folder(folder);
  const std::wstring name = spelled_name(folder, full.substr(cut + 1));
  return lossy_narrow(is_separator(folder.back()) ? folder + name : folder + L"\\" + name);
}

}  // namespace kestrune::platform
