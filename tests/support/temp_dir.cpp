#include "temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kestrune::testing {

namespace {

namespace fs = std::filesystem;

// Paths as UTF-8 text both ways (on Windows a path's plain string() would use the ANSI code page).
std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

}  // namespace

TempDir::TempDir() {
  // A fresh random name, created only if it did not exist, as mkdtemp does.
  std::random_device source;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / ("kestrune-test-" + std::to_string(source()) + std::to_string(source() % 1000));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
      path_ = utf8_of(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_of(path_), ignored);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  std::ofstream out(path_of(file(name)), std::ios::binary | std::ios::trunc);
  out << content;
}

std::optional<std::string> TempDir::read(const std::string& name) const {
  std::ifstream in(path_of(file(name)), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool TempDir::exists(const std::string& name) const { return fs::exists(path_of(file(name))); }

}  // namespace kestrune::testing
