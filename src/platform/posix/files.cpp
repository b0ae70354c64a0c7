#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "platform/names.hpp"
#include "platform/posix/stat_identity.hpp"
#include "text/paths.hpp"
#include "text/utf8.hpp"

namespace kestrune::platform {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the error, since a failed close can mean lost data.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// A group only this user belongs to: named as the user and the user's primary group, with no
// other members listed. Group write permission on such a group gives nobody else anything.
bool is_private_group_of(uid_t user, gid_t group_id) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd account{};
  passwd* found_account = nullptr;
  if (::getpwuid_r(user, &account, buffer.data(), buffer.size(), &found_account) != 0 || found_account == nullptr) {
    return false;
  }
  if (account.pw_gid != group_id) return false;
  const std::string user_name = account.pw_name;
  size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> group_buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct group entry {};
  struct group* found_group = nullptr;
  if (::getgrgid_r(group_id, &entry, group_buffer.data(), group_buffer.size(), &found_group) != 0 ||
      found_group == nullptr) {
    return false;
  }
  if (user_name != entry.gr_name) return false;
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (user_name != *member) return false;
  }
  return true;
}

// Makes the rename itself durable; failures here are not worth failing the write for.
void sync_directory_of(const std::string& path) {
  const int fd = ::open(text::directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Why another user could have put or changed this file, or nothing when only we (or root) could.
std::optional<std::string> unsafe_owner_or_mode(const struct stat& info) {
  const uid_t me = ::geteuid();
  if (info.st_uid != me && info.st_uid != 0) return std::string(kOwnedByAnotherUserText);
  if ((info.st_mode & S_IWOTH) != 0) return std::string(kWritableByOthersText);
  if ((info.st_mode & S_IWGRP) != 0 && !is_private_group_of(me, info.st_gid)) return std::string(kWritableByGroupText);
  return std::nullopt;
}

// Where the chain of symbolic links that starts at `path` leads while every link in it is this
// user's: the file at its end, or the first link of another user (`foreign`), which is never
// followed. In a sticky folder others may write, another user's link named like one of our files
// would otherwise make us read or write a file of their choosing.
struct Followed {
  std::string path;
  bool foreign = false;
  bool leads_nowhere = false;  // the chain ends at a name where nothing is
};

Followed follow_own_links(const std::string& path) {
  constexpr int kMaxLinks = 40;  // as the kernel allows; past it the open fails with ELOOP
  Followed at{path};
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat link {};
    if (::lstat(at.path.c_str(), &link) != 0) {
      at.leads_nowhere = hop > 0;
      return at;
    }
    if (!S_ISLNK(link.st_mode)) return at;
    if (link.st_uid != ::geteuid()) {
      at.foreign = true;
      return at;
    }
    std::vector<char> target(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 255) + 1);
    const ssize_t n = ::readlink(at.path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return at;  // changed meanwhile: the open decides
    const std::string leads_to(target.data(), static_cast<std::size_t>(n));
    at.path = leads_to.starts_with('/') ? leads_to : text::directory_of(at.path) + "/" + leads_to;
  }
  return at;
}

// Makes `folder` and the missing folders above it, owner-only; folders that exist stay as they are.
std::expected<void, std::string> create_folder_chain(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return std::unexpected(folder + ": " + os_error_text(ENOTDIR));
  }
  // ENOTDIR: a file stands somewhere above; the folder that is a file is named below.
  if (errno != ENOENT && errno != ENOTDIR) return std::unexpected(folder + ": " + os_error_text(errno));
  if (const std::string parent = text::directory_of(folder); parent != folder) {
    if (auto made = create_folder_chain(parent); !made) return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(folder + ": " + os_error_text(errno));
  return {};
}

}  // namespace

std::optional<std::string> unsafe_owner_or_mode_of(const std::string& path, bool sticky_allowed) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;  // the read that follows reports it
  if (sticky_allowed && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0) return std::nullopt;
  return unsafe_owner_or_mode(info);
}

void clear_library_error() { errno = 0; }

std::optional<std::string> library_error_text() {
  if (errno == 0) return std::nullopt;
  return os_error_text(errno);
}

std::string os_error_text(int error_number) {
  char buffer[256];
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return numbered_error_text(message, error_number);
}

namespace {

// The file at `path` opened to be read, and what fstat says of it, after read_file's checks: its
// links this user's, a regular file, this user's or root's and written by nobody else.
struct OpenedToRead {
  int fd;
  struct stat info;
};

std::expected<OpenedToRead, ReadFailure> open_to_read(const std::string& path) {
  const Followed followed = follow_own_links(path);
  if (followed.foreign) {
    return std::unexpected(ReadFailure{ReadFailure::Kind::kNotOurs, path + " " + std::string(kLinkOfAnotherUserText)});
  }
  // Without following: a link put in place of the end of the chain since is not read either.
  FileDescriptor fd(::open(followed.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (fd.get() < 0) {
    const int error = errno;
    return std::unexpected(
        ReadFailure{error == ENOENT ? ReadFailure::Kind::kMissing : ReadFailure::Kind::kSystem, os_error_text(error)});
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return std::unexpected(ReadFailure{ReadFailure::Kind::kSystem, os_error_text(errno)});
  if (!S_ISREG(info.st_mode))
    return std::unexpected(ReadFailure{ReadFailure::Kind::kNotRegular, std::string(kNotRegularText)});
  if (auto unsafe = unsafe_owner_or_mode(info)) {
    return std::unexpected(ReadFailure{ReadFailure::Kind::kNotOurs, path + " " + *unsafe});
  }
  return OpenedToRead{fd.release(), info};
}

ReadFailure too_large_failure(std::uint64_t max_bytes) {
  return ReadFailure{ReadFailure::Kind::kTooLarge, too_large_text(max_bytes)};
}

}  // namespace

std::expected<std::optional<IdentifiedText>, ReadFailure> read_file_unless_known(const std::string& path,
                                                                                 const std::optional<KnownFile>& known,
                                                                                 std::uint64_t max_bytes) {
  auto opened = open_to_read(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const FileDescriptor fd(opened->fd);
  const struct stat& info = opened->info;
  const auto too_large = [&] { return std::unexpected(too_large_failure(max_bytes)); };
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return too_large();
  const FileIdentity identity = identity_of(info);
  if (known && known->identity == identity) {
    std::string head(known->head.size(), '\0');
    if (::pread(fd.get(), head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) && head == known->head) {
      return std::nullopt;
    }
  }
  std::string content;
  if (info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadFailure{ReadFailure::Kind::kSystem, os_error_text(errno)});
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (static_cast<std::uint64_t>(n) > max_bytes - content.size()) return too_large();
    content.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  if (!text::is_valid_utf8(content))
    return std::unexpected(ReadFailure{ReadFailure::Kind::kNotUtf8, std::string(kNotUtf8Text)});
  return IdentifiedText{std::move(content), identity};
}

std::expected<PieceReader, ReadFailure> PieceReader::open(const std::string& path, std::uint64_t max_bytes) {
  auto opened = open_to_read(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  PieceReader reader(opened->fd, max_bytes);
  if (static_cast<std::uint64_t>(opened->info.st_size) > max_bytes)
    return std::unexpected(too_large_failure(max_bytes));
  return reader;
}

void PieceReader::close() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
  native_ = -1;
}

std::expected<std::size_t, ReadFailure> PieceReader::read(char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(native_), into, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ReadFailure{ReadFailure::Kind::kSystem, os_error_text(errno)});
    // A file that grows while it is read is held to the same limit.
    if (static_cast<std::uint64_t>(n) > max_bytes_ - read_) return std::unexpected(too_large_failure(max_bytes_));
    read_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
}

std::expected<FileIdentity, std::string> write_file_atomic_identified(const std::string& link_or_path,
                                                                      std::string_view bytes) {
  // Through our own links to the file they lead to; another user's link is replaced, not followed
  // (in a sticky folder the system refuses that, and the write fails), and so is a link that
  // leads nowhere.
  const Followed followed = follow_own_links(link_or_path);
  const std::string path = followed.leads_nowhere ? link_or_path : followed.path;
  const std::string temporary = temporary_path_for(path, ::getpid());
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  // Held until the rename is done: the mark by which another writer's clean-up tells this live
  // temporary file from one a crashed writer left (see remove_if_abandoned). A second descriptor
  // of the same open file keeps it when the first is closed to learn of a failed close.
  ::flock(fd.get(), LOCK_EX | LOCK_NB);
  const FileDescriptor lock_holder(::dup(fd.get()));
  const auto fail = [&](int error_number) {
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(error_number));
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  // The rename keeps the file and its modification time: this is the identity found at the path.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(errno);
  if (fd.close() != 0) return fail(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  sync_directory_of(path);
  remove_abandoned_temporaries_beside(path);
  return identity_of(info);
}

std::expected<void, std::string> create_folders_for(const std::string& path) {
  return create_folder_chain(text::directory_of(path));
}

bool remove_if_abandoned(const std::string& temporary) {
  const auto ours_and_old = [](const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           info.st_mtime <= std::time(nullptr) - kAbandonedTemporarySeconds;
  };
  // Looked at before it is opened, so that no device or FIFO planted under such a name is opened.
  struct stat named {};
  if (::lstat(temporary.c_str(), &named) != 0 || !ours_and_old(named)) return false;
  FileDescriptor fd(::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !ours_and_old(opened)) return false;
  // A live writer holds its lock from the moment it made the file until the rename.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // The name must still be the file that was looked at, not one put in its place since.
  if (::lstat(temporary.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    return false;
  }
  return ::unlink(temporary.c_str()) == 0;
}

bool path_exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::expected<void, std::string> rename_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<bool, std::string> rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(os_error_text(errno));
  // A file system without the flag: a second name, then the first one goes. link() never replaces.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(os_error_text(errno));
  }
  if (::unlink(from.c_str()) != 0) return std::unexpected(os_error_text(errno));
  return true;
}

std::expected<void, std::string> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace kestrune::platform
