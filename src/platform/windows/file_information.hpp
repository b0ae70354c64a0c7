// A file's identity as GetFileInformationByHandle tells it. Used only inside src/platform/windows/.
#pragma once
#include <windows.h>

#include "platform/file_identity.hpp"

namespace kestrune::platform::windows {

inline FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  const auto join = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
  return FileIdentity{
      info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
      join(info.nFileSizeHigh, info.nFileSizeLow),
      static_cast<std::int64_t>(join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)) * 100};
}

}  // namespace kestrune::platform::windows
