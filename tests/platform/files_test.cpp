#include "platform/files.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "temp_dir.hpp"
#include "test_os.hpp"

namespace kestrune::platform {
namespace {

using testing::TempDir;

std::set<std::string> entries_of(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::u8string name = entry.path().filename().u8string();
    names.insert(std::string(name.begin(), name.end()));
  }
  return names;
}

// The system's text for a missing file (ENOENT, ERROR_FILE_NOT_FOUND) and for a missing folder on
// the way to it (testing::kMissingFolderError).
constexpr int kMissingFileError = 2;
using testing::kMissingFolderError;

void expect_system_text(const std::string& text, int error_number) {
  EXPECT_EQ(text, os_error_text(error_number));
  EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(error_number) + ")")) << text;
  EXPECT_FALSE(text.starts_with(" (os error")) << "no message: " << text;
#ifndef _WIN32
  EXPECT_EQ(text, "No such file or directory (os error 2)");
#endif
}

// Fixes the process's umask for one test, so the mode checks do not depend on the caller's.
class FilesTest : public ::testing::Test {
 protected:
#ifndef _WIN32
  void SetUp() override { saved_umask_ = ::umask(022); }
  void TearDown() override { ::umask(saved_umask_); }
#endif
  TempDir dir_;

 private:
  unsigned saved_umask_ = 0;
};

TEST_F(FilesTest, AtomicWriteCreatesAnOwnerOnlyFileWithTheExactBytes) {
  const std::string content = std::string("line one\nline two\0binary\xFF", 26);
  ASSERT_TRUE(write_file_atomic(dir_.file("store.json"), content));
  EXPECT_EQ(dir_.read("store.json"), content);
  EXPECT_EQ(entries_of(dir_), std::set<std::string>{"store.json"}) << "a temporary file was left behind";
  if (const auto why = testing::owner_only_unverifiable()) GTEST_SKIP() << *why;
  EXPECT_EQ(testing::not_owner_only(dir_.file("store.json")), std::nullopt);
}

TEST_F(FilesTest, AtomicWriteReplacesAnExistingFileWhole) {
  dir_.write("store.json", std::string(10000, 'x'));
  namespace fs = std::filesystem;
  fs::permissions(dir_.file("store.json"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(write_file_atomic(dir_.file("store.json"), "short"));
  EXPECT_EQ(dir_.read("store.json"), "short");
  const auto replaced = testing::not_owner_only(dir_.file("store.json"));
  ASSERT_TRUE(write_file_atomic(dir_.file("store.json"), ""));
  EXPECT_EQ(dir_.read("store.json"), "");
  EXPECT_EQ(entries_of(dir_), std::set<std::string>{"store.json"});
  if (const auto why = testing::owner_only_unverifiable()) GTEST_SKIP() << *why;
  EXPECT_EQ(replaced, std::nullopt) << "others can read the replaced file";
}

TEST_F(FilesTest, AtomicWriteIntoAMissingDirectoryFailsWithTheSystemsText) {
  const auto written = write_file_atomic(dir_.file("missing/store.json"), "x");
  ASSERT_FALSE(written);
  expect_system_text(written.error(), kMissingFolderError);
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

TEST_F(FilesTest, AtomicWriteGoesThroughAUsersLinkToItsTarget) {
#ifdef _WIN32
  GTEST_SKIP() << "making a symbolic link needs a privilege on Windows, and mingw's std::filesystem cannot make one";
#endif
  std::filesystem::create_directory(dir_.file("real"));
  dir_.write("real/store.json", "old");
  std::filesystem::create_symlink("real/store.json", dir_.file("store.json"));
  ASSERT_TRUE(write_file_atomic(dir_.file("store.json"), "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("store.json"))) << "the link was replaced by a plain file";
  EXPECT_EQ(dir_.read("real/store.json"), "new");
  EXPECT_EQ(entries_of(dir_), (std::set<std::string>{"real", "store.json"}));

  // A link that leads nowhere is replaced by the file.
  std::filesystem::create_symlink("missing/x.json", dir_.file("dangling.json"));
  ASSERT_TRUE(write_file_atomic(dir_.file("dangling.json"), "made"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir_.file("dangling.json")));
  EXPECT_EQ(dir_.read("dangling.json"), "made");
}

// A live writer's hold on its temporary file, as write_file_atomic keeps it: the lock on POSIX, an
// open handle on Windows (the writer's own handle shares nothing).
class LiveWriter {
 public:
  explicit LiveWriter(const std::string& path) {
#ifdef _WIN32
    stream_ = std::make_unique<std::ofstream>(std::filesystem::u8path(path), std::ios::app);
#else
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::flock(fd_, LOCK_EX);
#endif
  }
  ~LiveWriter() {
#ifndef _WIN32
    ::close(fd_);
#endif
  }
  LiveWriter(const LiveWriter&) = delete;
  LiveWriter& operator=(const LiveWriter&) = delete;

 private:
  int fd_ = -1;
  std::unique_ptr<std::ofstream> stream_;
};

// A crashed write leaves a full copy of a file (the vault, say) beside it. The next write to the
// folder removes such copies, and only those: never a live writer's, never one that may be in
// its first moments, never anything not made by this user under this program's name pattern.
TEST_F(FilesTest, AWriteRemovesTheTemporaryFilesOfCrashedWritesInItsFolderOnly) {
  namespace fs = std::filesystem;
  const auto minutes_ago = [](int minutes) { return fs::file_time_type::clock::now() - std::chrono::minutes(minutes); };
  enum class Kind { kFile, kHeldByALiveWriter, kAnotherUsers, kLink, kFolder, kFifo };
  const struct {
    std::string name;
    Kind kind;
    int age_minutes;
    bool removed;
  } cases[] = {
      {"vault.json.tmp-4242-0123456789ab", Kind::kFile, 2, true},
      {"vault.agents-audit.enc.tmp-1-a1b2c3d4e5f6", Kind::kFile, 60 * 24, true},
      {"vault.json.tmp-4243-0123456789ab", Kind::kHeldByALiveWriter, 60, false},
      {"vault.json.tmp-4244-0123456789ab", Kind::kFile, 0, false},  // may be in its first moments
      {"vault.json.tmp-4245-0123456789ab", Kind::kAnotherUsers, 2, false},
      {"vault.json.tmp-4246-0123456789ab", Kind::kLink, 2, false},
      {"vault.json.tmp-4247-0123456789ab", Kind::kFolder, 2, false},
      {"vault.json.tmp-4250-0123456789ab", Kind::kFifo, 2, false},  // never opened: it could block
      {"vault.json.tmp-4248-0123456789AB", Kind::kFile, 2, false},
      {"vault.json.tmp-4249-0123456789a", Kind::kFile, 2, false},
      {"vault.json.tmp--0123456789ab", Kind::kFile, 2, false},
      {"vault.json.tmp-x1-0123456789ab", Kind::kFile, 2, false},
      {".tmp-1-0123456789ab", Kind::kFile, 2, false},
      {"notes.txt", Kind::kFile, 2, false},
  };
#ifdef _WIN32
  // No symbolic links without a privilege; owners are not this program's guard there.
  const std::set<Kind> unplantable{Kind::kLink, Kind::kAnotherUsers, Kind::kFifo};
#else
  // Only root can hand a file to another user.
  const std::set<Kind> unplantable = ::geteuid() == 0 ? std::set<Kind>{} : std::set<Kind>{Kind::kAnotherUsers};
#endif
  std::vector<std::unique_ptr<LiveWriter>> live;
  std::set<std::string> expected{"store.json", "elsewhere"};
  std::set<std::string> planted{"elsewhere"};
  fs::create_directory(dir_.file("elsewhere"));
  for (const auto& c : cases) {
    if (unplantable.contains(c.kind)) continue;
    const std::string path = dir_.file(c.name);
    switch (c.kind) {
      case Kind::kFile:
      case Kind::kHeldByALiveWriter:
      case Kind::kAnotherUsers: dir_.write(c.name, "{\"items\": [\"a whole copy\"]}"); break;
      case Kind::kLink:
        dir_.write("link-target", "kept");
        expected.insert("link-target");
        planted.insert("link-target");
        fs::create_symlink("link-target", path);
        break;
      case Kind::kFolder: fs::create_directory(path); break;
      case Kind::kFifo:
#ifndef _WIN32
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
#endif
        break;
    }
#ifndef _WIN32
    if (c.kind == Kind::kAnotherUsers) ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
#endif
#ifdef _WIN32
    // The C runtime cannot set a folder's time there; the folder stays new.
    const bool timed = c.kind != Kind::kFolder;
#else
    const bool timed = c.kind != Kind::kLink;
#endif
    if (timed) fs::last_write_time(path, minutes_ago(c.age_minutes));
    if (c.kind == Kind::kHeldByALiveWriter) live.push_back(std::make_unique<LiveWriter>(path));
    if (!c.removed) expected.insert(c.name);
    planted.insert(c.name);
  }
  // A write in another folder leaves them alone; the next write to theirs removes the abandoned.
  ASSERT_TRUE(write_file_atomic(dir_.file("elsewhere/store.json"), "x"));
  EXPECT_EQ(entries_of(dir_), planted);
  ASSERT_TRUE(write_file_atomic(dir_.file("store.json"), "new"));
  EXPECT_EQ(entries_of(dir_), expected);
  live.clear();
}

TEST_F(FilesTest, CreateFoldersForMakesTheMissingOnesOwnerOnlyAndLeavesOthersAsTheyAre) {
  namespace fs = std::filesystem;
  fs::create_directory(dir_.file("there"));
  fs::permissions(dir_.file("there"), fs::perms(0755));
  ASSERT_TRUE(create_folders_for(dir_.file("there/a/b/vault.json")));
  EXPECT_TRUE(fs::is_directory(dir_.file("there/a/b")));
  ASSERT_TRUE(create_folders_for(dir_.file("there/a/b/vault.json"))) << "folders that exist are fine";
  ASSERT_TRUE(create_folders_for("vault.json")) << "the current folder exists";
#ifndef _WIN32
  EXPECT_EQ(fs::status(dir_.file("there")).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dir_.file("there/a")).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir_.file("there/a/b")).permissions(), fs::perms::owner_all);
#endif
  dir_.write("file", "");
  const auto blocked = create_folders_for(dir_.file("file/sub/vault.json"));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with(dir_.file("file") + ": ")) << blocked.error();
}

TEST_F(FilesTest, ReadFileReadsOnlyRegularFilesWithinTheLimitWithoutBlocking) {
#ifdef _WIN32
  // Devices open like files on Windows, under any folder too ("C:\\x\\NUL").
  for (const std::string device : {std::string("NUL"), std::string("\\\\.\\NUL"), dir_.file("NUL")}) {
    const auto read = read_file(device, 1000);
    ASSERT_FALSE(read) << device;
    EXPECT_EQ(read.error().kind, ReadFailure::Kind::kNotRegular) << device;
  }
  // A folder cannot be opened as a file at all there: the system's refusal stands.
  EXPECT_FALSE(read_file(dir_.path()));
#else
  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);  // nobody writes: a blocking open would hang
  const auto fifo = read_file(dir_.file("fifo"));
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().kind, ReadFailure::Kind::kNotRegular);
  for (const std::string device : {"/dev/zero", "/dev/null"}) {
    const auto read = read_file(device, 1000);
    ASSERT_FALSE(read) << device;
    EXPECT_EQ(read.error().kind, ReadFailure::Kind::kNotRegular) << device;
  }
  const auto folder = read_file(dir_.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ReadFailure::Kind::kNotRegular);
#endif

  dir_.write("ten", "0123456789");
  EXPECT_EQ(read_file(dir_.file("ten"), 10), "0123456789");
  const auto over = read_file(dir_.file("ten"), 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, ReadFailure::Kind::kTooLarge);
  EXPECT_EQ(over.error().text, "file is larger than 9 bytes");
}

// A reader that holds what it read skips a file that is still that one, and reads every other:
// one replaced or changed in place, and one that came back with the same identity but another
// beginning (an inode number reused), which the identity alone would take for the file it knew.
TEST_F(FilesTest, AFileKnownByItsIdentityAndHeadIsReadOnlyWhenItChanged) {
  const std::string path = dir_.file("log");
  const auto first = write_file_atomic_identified(path, "nonce-1 and the rest");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(file_identity(path), *first) << "the identity a reader of the path finds";
  const KnownFile known{*first, "nonce-1"};

  const auto unchanged = read_file_unless_known(path, known);
  ASSERT_TRUE(unchanged) << unchanged.error().text;
  EXPECT_FALSE(unchanged->has_value()) << "read again though unchanged";

  const struct {
    const char* what;
    KnownFile known;
  } others[] = {
      {"another head under the same identity", {*first, "nonce-2"}},
      {"a head longer than the file", {*first, "nonce-1 and the rest, and more"}},
      {"another size", {{first->device, first->file, first->size + 1, first->modified_ns}, "nonce-1"}},
      {"another file", {{first->device, first->file + 1, first->size, first->modified_ns}, "nonce-1"}},
  };
  for (const auto& other : others) {
    const auto read = read_file_unless_known(path, other.known);
    ASSERT_TRUE(read && read->has_value()) << other.what;
    EXPECT_EQ((*read)->text, "nonce-1 and the rest") << other.what;
    EXPECT_EQ((*read)->identity, *first) << other.what;
  }

  const auto second = write_file_atomic_identified(path, "nonce-3, replaced");
  ASSERT_TRUE(second);
  const auto replaced = read_file_unless_known(path, known);
  ASSERT_TRUE(replaced && replaced->has_value());
  EXPECT_EQ((*replaced)->text, "nonce-3, replaced");
  EXPECT_EQ((*replaced)->identity, *second);
  // The rules of read_file hold as they do there.
  EXPECT_EQ(read_file_unless_known(dir_.file("missing"), known).error().kind, ReadFailure::Kind::kMissing);
  EXPECT_EQ(read_file_unless_known(path, std::nullopt, 5).error().kind, ReadFailure::Kind::kTooLarge);
}

// Read by pieces, a file is what read_file reads, under the same refusals.
TEST_F(FilesTest, APieceReaderReadsTheFileAsReadFileDoesAndRefusesWhatItRefuses) {
  std::string content;
  for (int n = 0; n < 20000; ++n) content += std::to_string(n) + ",";
  dir_.write("large", content);
  auto reader = PieceReader::open(dir_.file("large"));
  ASSERT_TRUE(reader) << reader.error().text;
  std::string read;
  char piece[1000];
  for (;;) {
    const auto got = reader->read(piece, sizeof piece);
    ASSERT_TRUE(got) << got.error().text;
    if (*got == 0) break;
    read.append(piece, *got);
  }
  EXPECT_EQ(read, content);

  EXPECT_EQ(PieceReader::open(dir_.file("missing")).error().kind, ReadFailure::Kind::kMissing);
  EXPECT_EQ(PieceReader::open(dir_.file("large"), content.size() - 1).error().kind, ReadFailure::Kind::kTooLarge);
  EXPECT_EQ(PieceReader::open(dir_.file("large"), content.size() - 1).error().text,
            read_file(dir_.file("large"), content.size() - 1).error().text);
#ifndef _WIN32
  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);  // nobody writes: a blocking open would hang
  EXPECT_EQ(PieceReader::open(dir_.file("fifo")).error().kind, ReadFailure::Kind::kNotRegular);
  EXPECT_EQ(PieceReader::open(dir_.path()).error().kind, ReadFailure::Kind::kNotRegular);
#endif
}

TEST_F(FilesTest, ReadFileRefusesAFileOthersCouldHaveWritten) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files carry access lists, not owner and mode bits; the program leaves them to the "
                  "vault folder's access list there (docs/WINDOWS.md)";
#else
  dir_.write("f", "x");
  const std::string path = dir_.file("f");
  const struct {
    mode_t mode;
    bool refused;
  } cases[] = {{0600, false}, {0644, false}, {0444, false}, {0602, true}, {0666, true}};
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const auto read = read_file(path);
    EXPECT_EQ(!read.has_value(), c.refused) << std::oct << c.mode;
    if (!read) {
      EXPECT_EQ(read.error().text, path + " may be written by other users");
    }
  }
  if (::geteuid() != 0) return;  // the owner cases need root to hand the file to another user
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  const auto foreign = read_file(path);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind, ReadFailure::Kind::kNotOurs);
  EXPECT_EQ(foreign.error().text, path + " is owned by another user");
#endif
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
  expect_system_text(read.error(), kMissingFileError);
}

// The C library's numbers are worded by the C library: on Windows they are not system error codes
// (ENOMEM is 12 there too, and system error 12 is "The access code is invalid").
TEST(LibraryError, IsWordedByTheCLibraryForItsOwnNumber) {
  clear_library_error();
  EXPECT_EQ(library_error_text(), std::nullopt);
  errno = ENOMEM;
  EXPECT_EQ(library_error_text(), std::string(std::strerror(ENOMEM)) + " (os error " + std::to_string(ENOMEM) + ")");
  clear_library_error();
}

TEST_F(FilesTest, RemoveFileDeletesAndReportsAMissingFile) {
  dir_.write("gone", "x");
  EXPECT_TRUE(remove_file(dir_.file("gone")));
  EXPECT_FALSE(dir_.exists("gone"));
  const auto again = remove_file(dir_.file("gone"));
  ASSERT_FALSE(again);
  expect_system_text(again.error(), kMissingFileError);
}

}  // namespace
}  // namespace kestrune::platform

namespace kestrune::platform {
namespace {

// A moved-aside audit log must never take the place of another file, however the names collide.
TEST_F(FilesTest, RenameWithoutReplacingNeverReplacesAFile) {
  dir_.write("from", "moving");
  dir_.write("taken", "kept");
  EXPECT_EQ(rename_without_replacing(dir_.file("from"), dir_.file("taken")), false);
  EXPECT_EQ(dir_.read("from"), "moving");
  EXPECT_EQ(dir_.read("taken"), "kept");

  EXPECT_EQ(rename_without_replacing(dir_.file("from"), dir_.file("free")), true);
  EXPECT_FALSE(dir_.exists("from"));
  EXPECT_EQ(dir_.read("free"), "moving");

  const auto missing = rename_without_replacing(dir_.file("absent"), dir_.file("other"));
  ASSERT_FALSE(missing);
  expect_system_text(missing.error(), kMissingFileError);
}

// Only "no such file" may read as no log at all: every other failure is a file that is there.
TEST_F(FilesTest, ReadFileTellsAMissingFileFromOneThatCannotBeRead) {
  std::filesystem::create_directory(dir_.file("folder"));
  const struct {
    std::string path;
    ReadFailure::Kind kind;
  } cases[] = {
      {dir_.file("absent"), ReadFailure::Kind::kMissing},
      {dir_.file("no-folder/absent"), ReadFailure::Kind::kMissing},
      {dir_.file("folder"), ReadFailure::Kind::kNotRegular},
  };
  for (const auto& c : cases) {
    const auto read = read_file(c.path);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().kind, c.kind) << c.path << ": " << read.error().text;
  }
#ifndef _WIN32
  ASSERT_EQ(::symlink("loop", dir_.file("loop").c_str()), 0);  // a link to itself: ELOOP, not ENOENT
  const auto looped = read_file(dir_.file("loop"));
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind, ReadFailure::Kind::kSystem) << looped.error().text;
#endif
}

}  // namespace
}  // namespace kestrune::platform
