#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "test_os.hpp"

namespace kestrune::testing {

void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string own_executable_path() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::string> not_owner_only(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "cannot stat " + path;
  const unsigned mode = st.st_mode & 07777;
  if (mode == 0600) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return path + " has mode " + text;
}

std::optional<std::string> owner_only_unverifiable() { return std::nullopt; }

bool running_under_wine() { return false; }

}  // namespace kestrune::testing
#endif
