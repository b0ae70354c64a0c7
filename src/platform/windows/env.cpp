#include "platform/env.hpp"

#include <windows.h>

#include <vector>

#include "platform/windows/windows_text.hpp"

namespace kestrune::platform {

// The wide API, because the C runtime's narrow environment passes through the ANSI code page and
// turns every character outside it into "?".
std::optional<std::string> env_var(const char* name) {
  const std::wstring wide_name = windows::widen(name);
  std::vector<wchar_t> value(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set and empty
    }
    if (n < value.size()) return windows::narrow(std::wstring_view(value.data(), n));
    value.resize(n);  // n counts the terminating zero when the buffer was too small
  }
}

}  // namespace kestrune::platform
