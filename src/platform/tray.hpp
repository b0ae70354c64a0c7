// A notification-area icon of the program's own, for a program that runs without a window (the
// Windows approver): its menu, its balloons, and the way a second start of the program finds the
// first and opens that one's menu. Windows only; elsewhere open_tray_icon says there is none.
#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::platform {

struct TrayMenuItem {
  std::string label;  // shown as it is: no letter of it becomes a keyboard shortcut
  int command = 0;    // what on_command is given; 0: a line that cannot be chosen (greyed)
  bool checked = false;
  bool separator_before = false;
};

// Called on the icon's own thread, never while one of its calls is running: keep them short.
struct TrayEvents {
  std::function<void(int command)> on_command;  // a menu item was chosen
  std::function<void()> on_balloon_click;       // the last balloon was clicked
  std::function<void()> on_session_end;         // the logon session ends (log off, shut down)
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // The text shown when the pointer rests on the icon (cut to what the system holds).
  virtual void set_tip(const std::string& tip) = 0;
  // The menu a click on the icon opens from now on.
  virtual void set_menu(std::vector<TrayMenuItem> items) = 0;
  // A balloon (a notification, on newer systems) from the icon; the error says why none shows.
  virtual std::expected<void, std::string> show_balloon(const std::string& title, const std::string& body) = 0;
};

// Puts the program's own icon (its first icon resource) in the notification area, there from now
// on until the object goes away, and back when the taskbar starts again. `name` names the icon's
// hidden window, so that bring_tray_menu_forward(name) from another process of this session opens
// its menu. The error says why there is no icon.
std::expected<std::unique_ptr<TrayIcon>, std::string> open_tray_icon(const std::string& name, const std::string& tip,
                                                                     TrayEvents events);

// Opens the menu of the icon that another process of this session opened under `name`, letting it
// come to the front. False when there is none.
bool bring_tray_menu_forward(const std::string& name);

}  // namespace kestrune::platform
