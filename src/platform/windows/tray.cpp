/*
 * Puts an icon in the notification area by handing calls on to one windows::NotifyIcon and turning
 * its plain false into an error text. Opening takes two steps, the window and then the icon, and a
 * caller gets the icon only when both worked. Another process can find the window of a running
 * icon by class and title, and ask it to show its menu.
 */
#include "platform/tray.hpp"

#include <windows.h>

#include "platform/windows/notify_icon.hpp"
#include "platform/windows/windows_text.hpp"

namespace kestrune::platform {
namespace {

constexpr std::string_view kNoWindowText = "the notification icon's window could not be made";
constexpr std::string_view kNoAreaText = "there is no notification area to put the icon in (Shell_NotifyIconW failed)";
constexpr std::string_view kNotShownText = "the balloon could not be shown (Shell_NotifyIconW failed)";

class SystemTrayIcon final : public TrayIcon {
 public:
  SystemTrayIcon(const std::string& name, const std::string& tip, TrayEvents events)
      : icon_(windows::widen(name), tip, std::move(events)) {}

  bool ready() { return icon_.has_window() && icon_.add(); }
  bool has_window() const { return icon_.has_window(); }

  void set_tip(const std::string& tip) override { icon_.set_tip(tip); }
  void set_menu(std::vector<TrayMenuItem> items) override { icon_.set_menu(std::move(items)); }
  std::expected<void, std::string> show_balloon(const std::string& title, const std::string& body) override {
    if (!icon_.balloon(title, body)) return std::unexpected(std::string(kNotShownText));
    return {};
  }

 private:
  windows::NotifyIcon icon_;
};

}  // namespace

std::expected<std::unique_ptr<TrayIcon>, std::string> open_tray_icon(const std::string& name, const std::string& tip,
                                                                     TrayEvents events) {
  auto icon = std::make_unique<SystemTrayIcon>(name, tip, std::move(events));
  // Asked before ready(), whose single false covers both a missing window and a refused icon: this
  // order is what lets each failure have its own text.
  if (!icon->has_window()) return std::unexpected(std::string(kNoWindowText));
  if (!icon->ready()) return std::unexpected(std::string(kNoAreaText));
  return icon;
}

bool bring_tray_menu_forward(const std::string& name) {
  const HWND window = ::FindWindowW(windows::kNotifyIconClass, windows::widen(name).c_str());
  if (window == nullptr) return false;
  // The first one may take the foreground for its menu only if this process, which has it, says so.
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner != 0) ::AllowSetForegroundWindow(owner);
  // Posted, not sent: true means the message was queued, not that the menu has been shown.
  return ::PostMessageW(window, windows::show_menu_message(), 0, 0) != FALSE;
}

}  // namespace kestrune::platform
