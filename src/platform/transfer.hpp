// The send-all-then-receive-to-the-end part of loopback_exchange, shared by both implementations:
// each passes its own system calls in, so the loop rules (partial sends, interrupted calls, what
// ends the reply) are written once. Used only inside src/platform/.
#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/socket.hpp"

namespace kestrune::platform {

// One send or receive call: bytes moved, or the call failed with `error`.
struct TransferStep {
  enum class Kind {
    kMoved,        // `count` bytes sent or received (0 received: the peer closed)
    kInterrupted,  // try again
    kEnded,        // the connection was shut down: the reply is complete
    kFailed,       // `error` is the system's error number
  };
  Kind kind;
  std::size_t count = 0;
  int error = 0;
};

SocketError socket_failure(SocketError::Stage stage, int error_number);

// The end of an exchange's time, and what is left of it in whole milliseconds (0 once it is past).
using Deadline = std::chrono::steady_clock::time_point;
Deadline deadline_in(int milliseconds);
int milliseconds_left(Deadline deadline);

// Sends all of `request` and returns every byte received until the peer closes.
std::expected<std::string, SocketError> send_and_receive_all(
    std::string_view request, const std::function<TransferStep(const char*, std::size_t)>& send,
    const std::function<TransferStep(char*, std::size_t)>& receive);

}  // namespace kestrune::platform
