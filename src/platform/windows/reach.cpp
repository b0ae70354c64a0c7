#include "platform/reach.hpp"

#include <windows.h>

#include "platform/windows/windows_text.hpp"
#include "text/paths.hpp"

namespace kestrune::platform {
namespace {

using windows::lossy_narrow;
using windows::widen;

// True iff the file or folder opens with `access` (sharing everything, changing nothing).
bool opens_with(const std::string& path, DWORD access) {
  const HANDLE handle =
      ::CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(handle);
  return true;
}

bool exists(const std::string& path) { return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

bool may_read(const std::string& path) { return opens_with(path, GENERIC_READ); }

bool may_write(const std::string& path) {
  std::string at = path;
  for (;;) {
    if (exists(at)) return opens_with(at, GENERIC_WRITE) || opens_with(at, FILE_ADD_FILE);
    const std::string up = text::directory_of(at);
    if (up == at || up.empty() || up == ".") return false;
    at = up;
  }
}

bool controlling_terminal_reachable() { return false; }

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(widen(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = lossy_narrow(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

}  // namespace kestrune::platform
