#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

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

// Connects; 0 or the error number. An interrupted connect goes on in the background, so it is
// waited for, not started again.
int connect_through_interruptions(int fd, const sockaddr_in& address) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
  if (errno != EINTR) return errno;
  pollfd p{fd, POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

// "0100007F:1F91" for 127.0.0.1:8081, as /proc/net/tcp writes addresses; with `mapped`, the
// same address as an IPv6 listener sees it (::ffff:127.0.0.1), as /proc/net/tcp6 writes it.
std::string proc_net_address(const sockaddr_in& address, bool mapped) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%08X:%04X", mapped ? "0000000000000000FFFF0000" : "", address.sin_addr.s_addr,
                ntohs(address.sin_port));
  return text;
}

// The owner's uid of the socket listed in `table_path` with these addresses, or nothing.
std::optional<unsigned long> listed_owner(const char* table_path, const std::string& local, const std::string& remote) {
  std::FILE* table = std::fopen(table_path, "re");
  if (table == nullptr) return std::nullopt;
  std::optional<unsigned long> owner;
  char line[512];
  while (std::fgets(line, sizeof line, table) != nullptr) {
    char listed_local[80], listed_remote[80];
    unsigned long uid = 0;
    if (std::sscanf(line, " %*u: %79s %79s %*x %*s %*s %*s %lu", listed_local, listed_remote, &uid) != 3) continue;
    if (local == listed_local && remote == listed_remote) {
      owner = uid;
      break;
    }
  }
  std::fclose(table);
  return owner;
}

// True iff the far end of our connection, the socket the listener accepted, belongs to this
// user. That socket is listed in /proc/net/tcp with its owner's uid, local and remote addresses
// swapped against ours.
bool listener_is_ours(int fd, std::uint16_t port) {
  sockaddr_in mine{};
  socklen_t size = sizeof mine;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &size) != 0) return false;
  sockaddr_in theirs{};
  theirs.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  theirs.sin_port = htons(port);
  auto owner = listed_owner("/proc/net/tcp", proc_net_address(theirs, false), proc_net_address(mine, false));
  if (!owner) owner = listed_owner("/proc/net/tcp6", proc_net_address(theirs, true), proc_net_address(mine, true));
  // A connection just made that neither table shows is not trusted.
  return owner && *owner == ::geteuid();
}

// Waits until a receive on `fd` will not block (bytes, the peer's close, an error), or the
// deadline has passed (false).
bool readable_before(int fd, Deadline deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, milliseconds_left(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return ready != 0;  // a failed poll is left to the receive
  }
}

}  // namespace

std::expected<std::string, SocketError> loopback_exchange(std::uint16_t port, std::string_view request,
                                                          int reply_deadline_ms) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::unexpected(socket_failure(SocketError::Stage::kConnect, errno));

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (const int error = connect_through_interruptions(socket.get(), address); error != 0) {
    return std::unexpected(socket_failure(SocketError::Stage::kConnect, error));
  }
  if (!listener_is_ours(socket.get(), port)) {
    return std::unexpected(SocketError{SocketError::Stage::kConnect, port_held_by_another_user_text(port)});
  }

  // MSG_NOSIGNAL: a peer that has gone away must give an error, not kill the process with SIGPIPE.
  const auto step = [](ssize_t n) {
    if (n >= 0) return TransferStep{TransferStep::Kind::kMoved, static_cast<std::size_t>(n)};
    return TransferStep{errno == EINTR ? TransferStep::Kind::kInterrupted : TransferStep::Kind::kFailed, 0, errno};
  };
  const Deadline deadline = deadline_in(reply_deadline_ms);
  return send_and_receive_all(
      request, [&](const char* data, std::size_t size) { return step(::send(socket.get(), data, size, MSG_NOSIGNAL)); },
      [&](char* data, std::size_t size) {
        if (!readable_before(socket.get(), deadline)) return TransferStep{TransferStep::Kind::kFailed, 0, EAGAIN};
        return step(::recv(socket.get(), data, size, 0));
      });
}

}  // namespace kestrune::platform
