#include "platform/local_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.hpp"

namespace kestrune::platform {
namespace {

// The address of `path`; false when it does not fit (the system's limit is about 108 bytes).
bool unix_address(const std::string& path, bool abstract, sockaddr_un& address, socklen_t& size) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.empty() || path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return true;
}

int connect_retrying(int fd, const sockaddr* address, socklen_t size) {
  while (::connect(fd, address, size) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

LocalConnection& LocalConnection::operator=(LocalConnection&& other) noexcept {
  std::swap(native_, other.native_);
  return *this;
}

LocalConnection::~LocalConnection() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
}

std::optional<std::size_t> LocalConnection::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::recv(static_cast<int>(native_), buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

bool LocalConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that went away is an error to report, not SIGPIPE.
    const ssize_t n = ::send(static_cast<int>(native_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LocalConnection::end_writing() { ::shutdown(static_cast<int>(native_), SHUT_WR); }

void LocalConnection::shut_down() { ::shutdown(static_cast<int>(native_), SHUT_RDWR); }

std::expected<LocalConnection, std::string> connect_local(const std::string& path) {
  sockaddr_un address{};
  socklen_t size = 0;
  if (!unix_address(path, false, address, size)) return std::unexpected(os_error_text(ENAMETOOLONG));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  LocalConnection connection(fd);
  if (const int error = connect_retrying(fd, reinterpret_cast<const sockaddr*>(&address), size); error != 0) {
    return std::unexpected(os_error_text(error));
  }
  return connection;
}

std::expected<LocalListener, std::string> LocalListener::listen_at(const std::string& path) {
  sockaddr_un address{};
  socklen_t size = 0;
  if (!unix_address(path, false, address, size)) return std::unexpected(os_error_text(ENAMETOOLONG));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // Owner-only from its making: the mode a socket is bound with comes from the umask.
  const mode_t mask = ::umask(077);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), size);
  const int bind_error = errno;
  ::umask(mask);
  if (bound != 0) {
    ::close(fd);
    return std::unexpected(os_error_text(bind_error));
  }
  if (::listen(fd, 16) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(os_error_text(error));
  }
  return LocalListener(fd, path);
}

LocalListener::~LocalListener() {
  if (native_ < 0) return;
  ::close(static_cast<int>(native_));
  ::unlink(path_.c_str());
}

std::optional<LocalConnection> LocalListener::accept_waiting() {
  for (;;) {
    const int fd = ::accept4(static_cast<int>(native_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return LocalConnection(fd);
    if (errno != EINTR) return std::nullopt;
  }
}

bool local_socket_answers(const std::string& path, bool abstract) {
  sockaddr_un address{};
  socklen_t size = 0;
  if (!unix_address(path, abstract, address, size)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answered = connect_retrying(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0;
  ::close(fd);
  return answered;
}

bool loopback_port_answers(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool answered = connect_retrying(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answered;
}

}  // namespace kestrune::platform
