#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune::platform {
namespace {

struct PathCase {
  std::string vault_path;
  std::string expected;
};

TEST(CompanionPath, ReplacesTheFinalComponentsExtension) {
  const std::vector<PathCase> cases = {
      {"vault.json", "vault.agent-config.json"},
      {"dir/my.vault.json", "dir/my.vault.agent-config.json"},
      {"/abs/dir/v.json", "/abs/dir/v.agent-config.json"},
      {"secrets", "secrets.agent-config.json"},
      {".vault", ".vault.agent-config.json"},
      {"data/.vault", "data/.vault.agent-config.json"},
      {"keys/vault.", "keys/vault.agent-config.json"},
      {"a/b.tar.gz", "a/b.tar.agent-config.json"},
      {"dir.d/vault", "dir.d/vault.agent-config.json"},
      {"dir/vault.json/", "dir/vault.agent-config.json"},
      {"dir/vault.json//", "dir/vault.agent-config.json"},
      // Not a separator here, so it is part of the name.
      {"a\\b.json", "a\\b.agent-config.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(companion_path(c.vault_path, "agent-config.json"), c.expected) << "vault path: " << c.vault_path;
  }
}

TEST(CompanionPath, LeavesPathsWithoutAFileNameUnchanged) {
  for (const std::string path : {"", "/", "//", "a/..", "..", "/x/../", "../.."}) {
    EXPECT_EQ(companion_path(path, "agent-config.json"), path) << "vault path: " << path;
  }
}

TEST(DirectoryOf, GivesTheTextBeforeTheFinalComponent) {
  const std::vector<PathCase> cases = {
      {"vault.json", "."},
      {"dir/vault.json", "dir"},
      {"/vault.json", "/"},
      {"/a/b/c.json", "/a/b"},
      {"dir/sub/", "dir/sub"},
  };
  for (const auto& c : cases) EXPECT_EQ(directory_of(c.vault_path), c.expected) << "path: " << c.vault_path;
}

}  // namespace
}  // namespace kestrune::platform
