// One request-reply exchange over a loopback TCP connection: the transport under the desktop bridge.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrune::platform {

// Why an exchange failed. Callers word a failed connect differently from a broken transfer, so
// the two are kept apart; `text` is the system's error text (os_error_text form).
struct SocketError {
  enum class Stage {
    kConnect,   // no connection was made (nothing listening, refused, port 0)
    kTransfer,  // connected, then sending or receiving failed (a receive timeout included)
  };
  Stage stage;
  std::string text;
};

// Text of a send that the system accepted no bytes of.
inline constexpr std::string_view kSendWroteNothingText = "failed to write whole buffer";

// The most a reply may hold; a longer one is a transfer error, and no more of it is read.
inline constexpr std::size_t kMaxReplyBytes = 1u << 20;
inline constexpr std::string_view kReplyTooLargeText = "reply larger than 1 MiB";

// The connect error of a port whose listener belongs to another user.
std::string port_held_by_another_user_text(std::uint16_t port);

// Connects to 127.0.0.1:`port`, sends all of `request`, and returns every byte received until the
// peer closes the connection (at most kMaxReplyBytes).
//
// Before anything is sent, the listener must be shown to belong to the user running this program,
// since whoever holds the port first receives the request (the desktop's token among it): on
// Linux, the owner of the accepted socket of this very connection in /proc/net/tcp (a listener of
// another user, or one the system does not list, is refused); on Windows, the user of the process
// that owns the connection's far end in the TCP table, compared by SID (a process whose token we
// may not open is another user's; when the table names no process, as under wine for a program
// outside it, nothing can be compared and the exchange goes ahead). A refused listener fails at
// the connect stage with port_held_by_another_user_text.
// An interrupted connect is waited for, as interrupted sends and receives are retried. The whole
// reply must have come within `reply_deadline_ms` of the connection: one deadline, not one per
// receive, so a listener that drips a byte now and then cannot hold the caller for ever. Past it
// the exchange fails with the system's text for a timeout (EAGAIN's or WSAETIMEDOUT's). On
// Windows a connection shut down (WSAESHUTDOWN) ends the reply like a close. The socket is
// closed on every path.
std::expected<std::string, SocketError> loopback_exchange(std::uint16_t port, std::string_view request,
                                                          int reply_deadline_ms);

}  // namespace kestrune::platform
