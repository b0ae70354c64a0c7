#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/transfer.hpp"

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

}  // namespace

std::expected<std::string, SocketError> loopback_exchange(std::uint16_t port, std::string_view request,
                                                          int receive_timeout_ms) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::unexpected(socket_failure(SocketError::Stage::kConnect, errno));

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(socket_failure(SocketError::Stage::kConnect, errno));
  }

  // Without the timeout the exchange still works, it just may wait longer; not worth failing for.
  timeval timeout{};
  timeout.tv_sec = receive_timeout_ms / 1000;
  timeout.tv_usec = static_cast<suseconds_t>(receive_timeout_ms % 1000) * 1000;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  // MSG_NOSIGNAL: a peer that has gone away must give an error, not kill the process with SIGPIPE.
  const auto step = [](ssize_t n) {
    if (n >= 0) return TransferStep{TransferStep::Kind::kMoved, static_cast<std::size_t>(n)};
    return TransferStep{errno == EINTR ? TransferStep::Kind::kInterrupted : TransferStep::Kind::kFailed, 0, errno};
  };
  return send_and_receive_all(
      request, [&](const char* data, std::size_t size) { return step(::send(socket.get(), data, size, MSG_NOSIGNAL)); },
      [&](char* data, std::size_t size) { return step(::recv(socket.get(), data, size, 0)); });
}

}  // namespace kestrune::platform
