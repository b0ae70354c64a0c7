// Desktops on POSIX systems differ in what their notification areas take; the approver there is
// `watch --dialog` started as a user unit, which needs no icon.
#include "platform/tray.hpp"

namespace kestrune::platform {

std::expected<std::unique_ptr<TrayIcon>, std::string> open_tray_icon(const std::string&, const std::string&,
                                                                     TrayEvents) {
  return std::unexpected(std::string("a notification-area icon of the program's own is shown on Windows only"));
}

bool bring_tray_menu_forward(const std::string&) { return false; }

}  // namespace kestrune::platform
