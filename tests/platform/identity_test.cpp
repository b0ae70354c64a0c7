#include "platform/identity.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.hpp"
#include "test_os.hpp"

namespace kestrune::platform {
namespace {

using testing::TempDir;

#ifdef _WIN32
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}
#endif

// What the system says by other means than the program's own calls.
#ifndef _WIN32
std::optional<std::string> user_of_uid_in_passwd_file() {
  std::ifstream passwd("/etc/passwd");
  std::string line;
  while (std::getline(passwd, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, ':');) fields.push_back(field);
    if (fields.size() > 2 && fields[2] == std::to_string(::getuid())) return fields[0];
  }
  return std::nullopt;
}
#endif

TEST(SystemNames, AreTheAccountAndTheComputerTheProgramRunsOn) {
#ifdef _WIN32
  // USERNAME and COMPUTERNAME hold the same names wherever nobody changed them.
  const auto user = testing::get_env("USERNAME");
  const auto computer = testing::get_env("COMPUTERNAME");
  if (!user || !computer) GTEST_SKIP() << "USERNAME or COMPUTERNAME is not set to compare with";
  EXPECT_EQ(lower(login_user_name().value_or("")), lower(*user));
  EXPECT_EQ(lower(computer_name().value_or("")), lower(*computer));
#else
  const auto user = user_of_uid_in_passwd_file();
  if (!user) GTEST_SKIP() << "this user id has no line in /etc/passwd";
  EXPECT_EQ(login_user_name(), user);
  std::ifstream host_file("/proc/sys/kernel/hostname");
  std::string host;
  std::getline(host_file, host);
  EXPECT_EQ(computer_name(), host);
#endif
}

// Every spelling of one vault path, from any working folder, is one text: the audit log's key is
// made from it.
TEST(FullPath, EverySpellingOfOnePathIsOneText) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  dir.write("vault.json", "{}");
  const std::string expected = (std::filesystem::canonical(dir.path()) / "vault.json").string();
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.file("sub"));
  const struct {
    std::string what;
    std::string path;
  } cases[] = {
      {"as given from the folder above", "../vault.json"},
      {"absolute", dir.file("vault.json")},
      {"with . and ..", dir.path() + "/./sub/../vault.json"},
      {"with doubled separators", dir.path() + "//sub//..//vault.json"},
      {"through a folder that does not exist", dir.path() + "/missing/../vault.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(full_path(c.path), expected) << c.what << ": " << c.path;
  // A file that is not there yet is named as it will be.
  EXPECT_EQ(full_path("new.json"), (std::filesystem::canonical(dir.file("sub")) / "new.json").string());
  std::filesystem::current_path(saved);
}

TEST(FullPath, FollowsLinkedFoldersButNotTheLastName) {
#ifdef _WIN32
  GTEST_SKIP() << "making a symbolic link needs a privilege on Windows";
#else
  TempDir dir;
  std::filesystem::create_directory(dir.file("real"));
  std::filesystem::create_directory_symlink(dir.file("real"), dir.file("linked"));
  std::filesystem::create_symlink(dir.file("real/vault.json"), dir.file("real/alias.json"));
  const std::string real = std::filesystem::canonical(dir.file("real")).string();
  EXPECT_EQ(full_path(dir.file("linked/vault.json")), real + "/vault.json");
  // ".." after a linked folder leads where the system takes it: the parent of the link's target.
  std::filesystem::create_directory(dir.file("real/inner"));
  std::filesystem::create_directory_symlink(dir.file("real/inner"), dir.file("jump"));
  EXPECT_EQ(full_path(dir.file("jump/../vault.json")), real + "/vault.json");
  // The companions of alias.json sit beside the link, so the link itself is named.
  EXPECT_EQ(full_path(dir.file("linked/alias.json")), real + "/alias.json");
#endif
}

TEST(FullPath, TakesTheFileSystemsSpellingOnWindows) {
#ifndef _WIN32
  GTEST_SKIP() << "Linux names are case-sensitive: every spelling is a different file";
#else
  TempDir dir;
  std::filesystem::create_directory(dir.file("Folder"));
  dir.write("Folder/Vault.json", "{}");
  const std::string spelled = full_path(dir.file("Folder/Vault.json"));
  EXPECT_EQ(full_path(dir.file("FOLDER/vault.JSON")), spelled);
  EXPECT_EQ(full_path(dir.file("folder\\VAULT.json")), spelled);
  EXPECT_TRUE(spelled.ends_with("\\Folder\\Vault.json")) << spelled;
#endif
}

}  // namespace
}  // namespace kestrune::platform
