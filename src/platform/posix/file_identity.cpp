#include "platform/file_identity.hpp"

#include "platform/posix/stat_identity.hpp"

namespace kestrune::platform {

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return identity_of(info);
}

}  // namespace kestrune::platform
