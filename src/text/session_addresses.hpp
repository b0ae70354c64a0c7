// The addresses of a desktop session's servers, as their variables give them: D-Bus server
// addresses (DBUS_SESSION_BUS_ADDRESS) and X11 displays (DISPLAY). Pure text rules.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::text {

struct BusSocket {
  std::string path;
  bool abstract = false;  // in the abstract namespace (Linux), not the file system
};

// Every "unix:" entry's path= or abstract= socket, in order, its %XX escapes undone; other
// transports (tcp:, launchd:, ...) and malformed entries are left out.
std::vector<BusSocket> unix_sockets_of_bus_address(std::string_view address);

// An X11 display on this machine ("DISPLAY"): its number, and whether it is reached over TCP
// (localhost:N, 127.0.0.1:N) rather than a local socket (:N, unix:N).
struct X11Display {
  unsigned number = 0;
  bool tcp = false;
};
// Nothing for a display on another host or a text that names none.
std::optional<X11Display> local_x11_display(std::string_view display);

}  // namespace kestrune::text
