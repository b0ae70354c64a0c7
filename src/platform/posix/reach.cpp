#include "platform/reach.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "text/paths.hpp"

namespace kestrune::platform {

bool may_read(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

bool may_write(const std::string& path) {
  std::string at = path;
  for (;;) {
    if (::access(at.c_str(), F_OK) == 0) return ::access(at.c_str(), W_OK) == 0;
    const std::string up = text::directory_of(at);
    if (up == at || up.empty() || up == ".") return false;
    at = up;
  }
}

bool controlling_terminal_reachable() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
  }
  return names;
}

}  // namespace kestrune::platform
