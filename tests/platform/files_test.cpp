#include "platform/files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "temp_dir.hpp"

namespace kestrune::platform {
namespace {

using testing::TempDir;

std::set<std::string> entries_of(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
  return names;
}

mode_t permissions_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Fixes the process's umask for one test, so the mode checks do not depend on the caller's.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_umask_ = ::umask(022); }
  void TearDown() override { ::umask(saved_umask_); }
  TempDir dir_;

 private:
  mode_t saved_umask_ = 0;
};

TEST_F(FilesTest, AtomicWriteCreatesAnOwnerOnlyFileWithTheExactBytes) {
  const std::string content = std::string("line one\nline two\0binary\xFF", 26);
  ASSERT_TRUE(write_file_atomic(dir_.file("store.json"), content));
  EXPECT_EQ(dir_.read("store.json"), content);
  EXPECT_EQ(permissions_of(dir_.file("store.json")), 0600u);
  EXPECT_EQ(entries_of(dir_), std::set<std::string>{"store.json"}) << "a temporary file was left behind";
}

TEST_F(FilesTest, AtomicWriteReplacesAnExistingFileWhole) {
  dir_.write("store.json", std::string(10000, 'x'));
  ::chmod(dir_.file("store.json").c_str(), 0644);
  ASSERT_TRUE(write_file_atomic(dir_.file("store.json"), "short"));
  EXPECT_EQ(dir_.read("store.json"), "short");
  EXPECT_EQ(permissions_of(dir_.file("store.json")) & 077, 0u) << "others can read the replaced file";
  ASSERT_TRUE(write_file_atomic(dir_.file("store.json"), ""));
  EXPECT_EQ(dir_.read("store.json"), "");
  EXPECT_EQ(entries_of(dir_), std::set<std::string>{"store.json"});
}

TEST_F(FilesTest, AtomicWriteIntoAMissingDirectoryFailsWithTheSystemsText) {
  const auto written = write_file_atomic(dir_.file("missing/store.json"), "x");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().ends_with("(os error 2)")) << written.error();
  EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
}

TEST_F(FilesTest, FailedAtomicWriteLeavesNoTemporaryFileAndTheTargetIntact) {
  // A directory in the target's place makes the final rename fail after the data was written.
  std::filesystem::create_directory(dir_.file("store.json"));
  dir_.write("store.json/inside", "kept");
  const auto written = write_file_atomic(dir_.file("store.json"), "new content");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().ends_with(")")) << written.error();
  EXPECT_EQ(entries_of(dir_), std::set<std::string>{"store.json"});
  EXPECT_EQ(dir_.read("store.json/inside"), "kept");
}

TEST_F(FilesTest, ReadTextFileReturnsTheWholeContent) {
  const std::string content = "{\n  \"k\": \"v\xC3\xA9\"\n}" + std::string(200000, ' ');
  dir_.write("f.json", content);
  EXPECT_EQ(read_text_file(dir_.file("f.json")), content);
  dir_.write("empty", "");
  EXPECT_EQ(read_text_file(dir_.file("empty")), "");
}

TEST_F(FilesTest, ReadTextFileRejectsBytesThatAreNotUtf8) {
  dir_.write("bad", "{\"k\": \"\xFF\"}");
  const auto read = read_text_file(dir_.file("bad"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), kNotUtf8Text);
}

TEST_F(FilesTest, ReadTextFileOfAMissingFileFailsWithTheSystemsText) {
  const auto read = read_text_file(dir_.file("absent"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "No such file or directory (os error 2)");
}

TEST_F(FilesTest, RemoveFileDeletesAndReportsAMissingFile) {
  dir_.write("gone", "x");
  EXPECT_TRUE(remove_file(dir_.file("gone")));
  EXPECT_FALSE(dir_.exists("gone"));
  const auto again = remove_file(dir_.file("gone"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().ends_with("(os error 2)")) << again.error();
}

}  // namespace
}  // namespace kestrune::platform
