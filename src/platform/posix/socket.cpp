#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"

namespace kestrune::platform {
namespace {

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

SocketError failure(SocketError::Stage stage, int error_number) {
  return SocketError{stage, os_error_text(error_number)};
}

}  // namespace

std::expected<std::string, SocketError> loopback_exchange(std::uint16_t port, std::string_view request,
                                                          int receive_timeout_ms) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::unexpected(failure(SocketError::Stage::kConnect, errno));

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(failure(SocketError::Stage::kConnect, errno));
  }

  // Without the timeout the exchange still works, it just may wait longer; not worth failing for.
  timeval timeout{};
  timeout.tv_sec = receive_timeout_ms / 1000;
  timeout.tv_usec = static_cast<suseconds_t>(receive_timeout_ms % 1000) * 1000;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  // MSG_NOSIGNAL: a peer that has gone away must give an error, not kill the process with SIGPIPE.
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure(SocketError::Stage::kTransfer, errno));
    }
    if (n == 0) {
      return std::unexpected(SocketError{SocketError::Stage::kTransfer, std::string(kSendWroteNothingText)});
    }
    sent += static_cast<std::size_t>(n);
  }

  std::string reply;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure(SocketError::Stage::kTransfer, errno));
    }
    if (n == 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return reply;
}

}  // namespace kestrune::platform
