#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/names.hpp"
#include "platform/text.hpp"
#include "platform/windows/windows_text.hpp"

namespace kestrune::platform {
namespace {

using windows::OwnedHandle;
using windows::widen;

std::unexpected<std::string> last_error() { return std::unexpected(os_error_text(static_cast<int>(::GetLastError()))); }

// A security descriptor whose one entry gives this process's user full access, with nothing
// inherited from the folder: the Windows form of a file created with mode 0600.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return;
    const OwnedHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    user_.resize(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, user_.data(), size, &size)) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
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
  // Heap blocks are aligned for any type, as TOKEN_USER and ACL need.
  std::vector<BYTE> user_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

// A reader or a virus scanner holding the target open without FILE_SHARE_DELETE makes the
// replace fail for a moment; these errors are worth a few short retries.
bool is_transient_sharing_error(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

}  // namespace

std::string os_error_text(int error_number) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error_number), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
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

std::expected<std::string, ReadFailure> read_file(const std::string& path, std::uint64_t max_bytes) {
  const auto system_failure = [] {
    return std::unexpected(ReadFailure{ReadFailure::Kind::kSystem, os_error_text(static_cast<int>(::GetLastError()))});
  };
  // FILE_SHARE_DELETE: a writer must be able to replace the file while it is being read.
  OwnedHandle file(::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::unexpected(ReadFailure{ReadFailure::Kind::kMissing, os_error_text(static_cast<int>(error))});
    }
    // A folder cannot be opened as a file at all: it is told apart here, as fstat does on Linux.
    const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return std::unexpected(ReadFailure{ReadFailure::Kind::kNotRegular, std::string(kNotRegularText)});
    }
    ::SetLastError(error);
    return system_failure();
  }
  // A pipe or a device (CON, NUL, COM1) may block or never end.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return std::unexpected(ReadFailure{ReadFailure::Kind::kNotRegular, std::string(kNotRegularText)});
  }
  const auto too_large = [&] {
    return std::unexpected(ReadFailure{ReadFailure::Kind::kTooLarge, too_large_text(max_bytes)});
  };
  std::string content;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) return too_large();
    content.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) return system_failure();
    if (n == 0) break;
    if (n > max_bytes - content.size()) return too_large();
    content.append(buffer.data(), n);
  }
  if (!is_valid_utf8(content)) return std::unexpected(ReadFailure{ReadFailure::Kind::kNotUtf8, std::string(kNotUtf8Text)});
  return content;
}

std::expected<void, std::string> write_file_atomic(const std::string& path, std::string_view bytes) {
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
  if (!file.close()) return fail();
  const std::wstring target = widen(path);
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    if (attempt >= 50 || !is_transient_sharing_error(::GetLastError())) return fail();
    ::Sleep(20);
  }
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
