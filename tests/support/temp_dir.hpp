// A temporary folder for one test, removed with everything in it when the test ends.
#pragma once
#include <optional>
#include <string>

namespace kestrune::testing {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  // `name` inside the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `content` to `name` inside the folder (plain write, for fixtures).
  void write(const std::string& name, const std::string& content) const;
  // The content of `name`, or nothing if it cannot be read.
  std::optional<std::string> read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace kestrune::testing
