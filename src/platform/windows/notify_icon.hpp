// One notification-area icon and the hidden window that owns it, shared by the notifier of
// `watch --notify` and the approver's icon. The window lives on a thread of its own that keeps
// reading its messages: a window that never does holds up every program that sends a message to
// all windows, and this one also hears when the taskbar starts again and puts the icon back.
// Used only inside src/platform/windows/.
#pragma once
#include <windows.h>
#include <shellapi.h>

#include <expected>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tray.hpp"

namespace kestrune::platform::windows {

class NotifyIcon {
 public:
  // Makes the window (named `window_name`, findable by bring_tray_menu_forward when not empty) and
  // its thread; the icon itself is added by add().
  NotifyIcon(std::wstring window_name, std::string tip, TrayEvents events);
  NotifyIcon(const NotifyIcon&) = delete;
  NotifyIcon& operator=(const NotifyIcon&) = delete;
  // Takes the icon away and ends the window's thread.
  ~NotifyIcon();

  // True iff the window was made.
  bool has_window() const { return window_ != nullptr; }
  // Adds the icon when it is not there yet; true iff it is there.
  bool add();
  void set_tip(const std::string& tip);
  void set_menu(std::vector<TrayMenuItem> items);
  // Shows a balloon (adding the icon first when needed); false when the system refused it.
  bool balloon(const std::string& title, const std::string& body);
  // Why the icon went missing meanwhile (it could not be put back after the taskbar started
  // again), looked at once; nothing when it did not.
  std::optional<std::string> failure();

 private:
  void run_window(const std::wstring& window_name, std::promise<HWND>& made);
  static LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void show_menu();
  NOTIFYICONDATAW icon_data() const;
  bool add_locked();

  std::string tip_;  // under mutex_, as menu_, added_ and failure_
  TrayEvents events_;
  decltype(::Shell_NotifyIconW)* notify_ = nullptr;
  HICON icon_ = nullptr;
  HWND window_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<TrayMenuItem> menu_;
  bool added_ = false;
  std::optional<std::string> failure_;
};

// The message a second start posts to the first one's window to open its menu.
UINT show_menu_message();

// The class of the icons' hidden windows.
inline constexpr wchar_t kNotifyIconClass[] = L"kestrune-notify-icon";

}  // namespace kestrune::platform::windows
