// A file's identity as fstat or stat tells it. Used only inside src/platform/posix/.
#pragma once
#include <sys/stat.h>

#include "platform/file_identity.hpp"

namespace kestrune::platform {

inline FileIdentity identity_of(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::uint64_t>(info.st_size),
                      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

}  // namespace kestrune::platform
