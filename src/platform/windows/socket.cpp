#include "platform/socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "platform/transfer.hpp"

namespace kestrune::platform {
namespace {

class Socket {
 public:
  explicit Socket(SOCKET s) : socket_(s) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

// Winsock is started once per process and left running until exit.
int start_winsock() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data{};
    result = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  return result;
}

}  // namespace

std::expected<std::string, SocketError> loopback_exchange(std::uint16_t port, std::string_view request,
                                                          int receive_timeout_ms) {
  if (const int started = start_winsock(); started != 0) {
    return std::unexpected(socket_failure(SocketError::Stage::kConnect, started));
  }
  Socket socket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (socket.get() == INVALID_SOCKET) return std::unexpected(socket_failure(SocketError::Stage::kConnect, ::WSAGetLastError()));

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(socket_failure(SocketError::Stage::kConnect, ::WSAGetLastError()));
  }

  // Without the timeout the exchange still works, it just may wait longer; not worth failing for.
  const DWORD timeout = static_cast<DWORD>(receive_timeout_ms);
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);

  const auto step = [](int n) {
    if (n != SOCKET_ERROR) return TransferStep{TransferStep::Kind::kMoved, static_cast<std::size_t>(n)};
    const int error = ::WSAGetLastError();
    if (error == WSAEINTR) return TransferStep{TransferStep::Kind::kInterrupted};
    // A connection shut down ends the reply as a close does.
    if (error == WSAESHUTDOWN) return TransferStep{TransferStep::Kind::kEnded};
    return TransferStep{TransferStep::Kind::kFailed, 0, error};
  };
  const auto chunk = [](std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1u << 30)); };
  return send_and_receive_all(
      request, [&](const char* data, std::size_t size) { return step(::send(socket.get(), data, chunk(size), 0)); },
      [&](char* data, std::size_t size) { return step(::recv(socket.get(), data, chunk(size), 0)); });
}

}  // namespace kestrune::platform
