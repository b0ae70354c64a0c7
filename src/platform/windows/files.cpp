#include "platform/files.hpp"

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/names.hpp"
#include "platform/windows/file_information.hpp"
#include "platform/windows/windows_text.hpp"
#include "text/paths.hpp"
#include "text/utf8.hpp"

namespace kestrune::platform {
namespace {

using windows::OwnedHandle;
using windows::widen;

std::unexpected<std::string> last_error() { return std::unexpected(os_error_text(static_cast<int>(::GetLastError()))); }

// This process's user as the token names it; an empty buffer when the token cannot be read.
// Heap blocks are aligned for any type, as TOKEN_USER needs.
class CurrentUser {
 public:
  CurrentUser() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return;
    const OwnedHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    buffer_.resize(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer_.data(), size, &size)) buffer_.clear();
  }
  // Null when the token could not be read.
  PSID sid() const { return buffer_.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(buffer_.data())->User.Sid; }

 private:
  std::vector<BYTE> buffer_;
};

// The process's user does not change while it runs: asked once, not for every file written.
const CurrentUser& process_user() {
  static const CurrentUser* user = new CurrentUser;
  return *user;
}

// A security descriptor whose one entry gives this process's user full access, with nothing
// inherited from the folder: the Windows form of a file created with mode 0600, or, for a folder,
// of mode 0700 (the entry is then inherited by what is made inside).
class OwnerOnlySecurity {
 public:
  explicit OwnerOnlySecurity(bool for_folder = false) {
    const PSID sid = process_user().sid();
    if (sid == nullptr) return;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    const DWORD inheritance = for_folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
    if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !::AddAccessAllowedAceEx(acl, ACL_REVISION, inheritance, FILE_ALL_ACCESS, sid) ||
        !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ready_ = true;
  }
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  // Null when the descriptor could not be built: then the file must not be created at all.
  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  std::vector<BYTE> acl_;  // heap blocks are aligned for any type, as ACL needs
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

// True iff the open file's owner is this process's user.
bool owned_by_current_user(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const CurrentUser& user = process_user();
  const bool same = owner != nullptr && user.sid() != nullptr && ::EqualSid(owner, user.sid());
  ::LocalFree(descriptor);
  return same;
}

std::uint64_t as_number(FILETIME time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Makes `folder` and the missing folders above it, owner-only; folders that exist stay as they are.
std::expected<void, std::string> create_folder_chain(const std::string& folder) {
  const auto failed = [&](DWORD error) {
    return std::unexpected(folder + ": " + os_error_text(static_cast<int>(error)));
  };
  const std::wstring wide = widen(folder);
  if (const DWORD attributes = ::GetFileAttributesW(wide.c_str()); attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return failed(ERROR_DIRECTORY);
  }
  if (const DWORD error = ::GetLastError(); error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    return failed(error);
  }
  if (const std::string parent = text::directory_of(folder); parent != folder) {
    if (auto made = create_folder_chain(parent); !made) return made;
  }
  OwnerOnlySecurity security(true);
  if (security.attributes() == nullptr) return failed(::GetLastError());
  if (!::CreateDirectoryW(wide.c_str(), security.attributes()) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return failed(::GetLastError());
  }
  return {};
}

// A reader or a virus scanner holding the target open without FILE_SHARE_DELETE makes the
// replace fail for a moment; these errors are worth a few short retries.
bool is_transient_sharing_error(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

}  // namespace

std::string os_error_text(int error_number) {
  wchar_t* buffer = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(error_number), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (n != 0 && buffer != nullptr) {
    message = windows::lossy_narrow(std::wstring_view(buffer, n));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
      message.pop_back();
    }
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  if (message.empty()) message = "Unknown error";
  return numbered_error_text(message, error_number);
}

void clear_library_error() { errno = 0; }

std::optional<std::string> library_error_text() {
  const int error = errno;
  if (error == 0) return std::nullopt;
  return numbered_error_text(std::strerror(error), error);
}

// Owners are not compared here: a file's owner on Windows says little about who may change it,
// and the folder's access list is what guards the files beside the vault.
std::optional<std::string> unsafe_owner_or_mode_of(const std::string&, bool) { return std::nullopt; }

namespace {

std::unexpected<ReadFailure> read_failure() {
  return std::unexpected(ReadFailure{ReadFailure::Kind::kSystem, os_error_text(static_cast<int>(::GetLastError()))});
}

ReadFailure too_large_failure(std::uint64_t max_bytes) {
  return ReadFailure{ReadFailure::Kind::kTooLarge, too_large_text(max_bytes)};
}

// The file at `path` opened to be read (the caller closes the handle), after read_file's checks: a
// file on a disk, not a pipe or a device.
std::expected<HANDLE, ReadFailure> open_to_read(const std::string& path) {
  // FILE_SHARE_DELETE: a writer must be able to replace the file while it is being read.
  OwnedHandle file(::CreateFileW(widen(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::unexpected(ReadFailure{ReadFailure::Kind::kMissing, os_error_text(static_cast<int>(error))});
    }
    // A folder cannot be opened as a file at all: it is told apart here, as fstat does on Linux.
    const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return std::unexpected(ReadFailure{ReadFailure::Kind::kNotRegular, std::string(kNotRegularText)});
    }
    ::SetLastError(error);
    return read_failure();
  }
  // A pipe or a device (CON, NUL, COM1) may block or never end.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return std::unexpected(ReadFailure{ReadFailure::Kind::kNotRegular, std::string(kNotRegularText)});
  }
  return file.release();
}

}  // namespace

std::expected<std::optional<IdentifiedText>, ReadFailure> read_file_unless_known(const std::string& path,
                                                                                 const std::optional<KnownFile>& known,
                                                                                 std::uint64_t max_bytes) {
  const auto system_failure = [] { return read_failure(); };
  auto opened = open_to_read(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const OwnedHandle file(*opened);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return system_failure();
  const FileIdentity identity = windows::identity_of(info);
  const auto too_large = [&] { return std::unexpected(too_large_failure(max_bytes)); };
  if (identity.size > max_bytes) return too_large();
  if (known && known->identity == identity) {
    std::string head(known->head.size(), '\0');
    DWORD n = 0;
    if (::ReadFile(file.get(), head.data(), static_cast<DWORD>(head.size()), &n, nullptr) && n == head.size() &&
        head == known->head) {
      return std::nullopt;
    }
    if (::SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return system_failure();
  }
  std::string content;
  if (identity.size > 0) content.reserve(static_cast<std::size_t>(identity.size));
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) return system_failure();
    if (n == 0) break;
    if (n > max_bytes - content.size()) return too_large();
    content.append(buffer.data(), n);
  }
  if (!text::is_valid_utf8(content))
    return std::unexpected(ReadFailure{ReadFailure::Kind::kNotUtf8, std::string(kNotUtf8Text)});
  return IdentifiedText{std::move(content), identity};
}

std::expected<PieceReader, ReadFailure> PieceReader::open(const std::string& path, std::uint64_t max_bytes) {
  auto opened = open_to_read(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  PieceReader reader(reinterpret_cast<std::intptr_t>(*opened), max_bytes);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(*opened, &size)) return read_failure();
  if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) return std::unexpected(too_large_failure(max_bytes));
  return reader;
}

void PieceReader::close() {
  if (native_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = -1;
}

std::expected<std::size_t, ReadFailure> PieceReader::read(char* into, std::size_t size) {
  DWORD n = 0;
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(native_), into, asked, &n, nullptr)) return read_failure();
  // A file that grows while it is read is held to the same limit.
  if (n > max_bytes_ - read_) return std::unexpected(too_large_failure(max_bytes_));
  read_ += n;
  return static_cast<std::size_t>(n);
}

std::expected<FileIdentity, std::string> write_file_atomic_identified(const std::string& path, std::string_view bytes) {
  const std::wstring temporary = widen(temporary_path_for(path, ::GetCurrentProcessId()));
  OwnerOnlySecurity security;
  if (security.attributes() == nullptr) return last_error();
  OwnedHandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_error();
  const auto fail = [&] {
    const DWORD error = ::GetLastError();
    file.close();
    ::DeleteFileW(temporary.c_str());
    return std::unexpected(os_error_text(static_cast<int>(error)));
  };
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return fail();
    bytes.remove_prefix(written);
  }
  if (!::FlushFileBuffers(file.get())) return fail();
  // The move keeps the file, its index and its times: this is the identity found at the path.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return fail();
  if (!file.close()) return fail();
  const std::wstring target = widen(path);
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
    if (attempt >= 50 || !is_transient_sharing_error(::GetLastError())) return fail();
    ::Sleep(20);
  }
  remove_abandoned_temporaries_beside(path);
  return windows::identity_of(info);
}

std::expected<void, std::string> create_folders_for(const std::string& path) {
  return create_folder_chain(text::directory_of(path));
}

bool remove_if_abandoned(const std::string& temporary) {
  // No sharing: a live writer holds its temporary file open without sharing until it closes it,
  // so this open fails while it lives. Not through a link or junction.
  OwnedHandle file(::CreateFileW(widen(temporary).c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return false;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return false;
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;  // FILETIME counts 100 ns
  if (as_number(now) < as_number(info.ftLastWriteTime) + kAbandonedTemporarySeconds * kTicksPerSecond) return false;
  if (!owned_by_current_user(file.get())) return false;
  FILE_DISPOSITION_INFO disposition{TRUE};
  return ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool path_exists(const std::string& path) {
  return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_folder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::expected<void, std::string> rename_file(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return last_error();
  return {};
}

std::expected<bool, std::string> rename_without_replacing(const std::string& from, const std::string& to) {
  if (::MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  return std::unexpected(os_error_text(static_cast<int>(error)));
}

std::expected<void, std::string> remove_file(const std::string& path) {
  if (!::DeleteFileW(widen(path).c_str())) return last_error();
  return {};
}

}  // namespace kestrune::platform
