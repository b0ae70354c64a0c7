// The floors the request path is measured against, done with the system's calls directly and
// nothing more: one durable replace of a file (a temporary file written, flushed to disk, renamed
// over the target, and on Linux the folder flushed too) and one record appended to an open file
// and flushed. What the program does on top of these is what the benchmark shows.
#pragma once
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestrune::bench {

#ifdef _WIN32
inline std::wstring wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

inline bool durable_replace(const std::string& path, std::string_view bytes) {
  const std::wstring temporary = wide(path + ".floor-tmp");
  HANDLE file =
      ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && ::FlushFileBuffers(file);
  ::CloseHandle(file);
  return ok && ::MoveFileExW(temporary.c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

class AppendedFile {
 public:
  explicit AppendedFile(const std::string& path)
      : file_(::CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr)) {}
  ~AppendedFile() { ::CloseHandle(file_); }
  bool append(std::string_view bytes) {
    DWORD written = 0;
    return ::WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           ::FlushFileBuffers(file_);
  }

 private:
  HANDLE file_;
};
#else
inline bool durable_replace(const std::string& path, std::string_view bytes) {
  const std::string temporary = path + ".floor-tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) return false;
  const int folder = ::open(path.substr(0, path.rfind('/') + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  ::fsync(folder);
  ::close(folder);
  return true;
}

class AppendedFile {
 public:
  explicit AppendedFile(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
  ~AppendedFile() { ::close(fd_); }
  bool append(std::string_view bytes) {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd_) == 0;
  }

 private:
  int fd_;
};
#endif

}  // namespace kestrune::bench
