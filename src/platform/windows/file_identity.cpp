#include "platform/file_identity.hpp"

#include "platform/windows/file_information.hpp"
#include "platform/windows/windows_text.hpp"

namespace kestrune::platform {

using windows::OwnedHandle;
using windows::widen;

std::optional<FileIdentity> file_identity(const std::string& path) {
  // No access asked for: the attributes can be read even while another process writes the file.
  OwnedHandle file(::CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return windows::identity_of(info);
}

}  // namespace kestrune::platform
