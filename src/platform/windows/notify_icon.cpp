#include "platform/windows/notify_icon.hpp"

#include <future>
#include <utility>

#include "platform/windows/run_time_library.hpp"
#include "platform/windows/windows_text.hpp"

namespace kestrune::platform::windows {
namespace {

constexpr UINT kIconId = 1;
// What the icon sends its window on a click or a balloon's click: the mouse message in lparam.
constexpr UINT kIconMessage = WM_APP + 1;
constexpr std::string_view kIconLostText =
    "the notification icon could not be put back after the taskbar started again";

// `text` in a fixed field of `N` units with its terminating null; a text too long ends in an
// ellipsis, never in the first half of a surrogate pair.
template <std::size_t N>
void copy_cut(wchar_t (&field)[N], const std::string& text) {
  std::wstring wide = widen(text);
  if (wide.size() > N - 1) {
    std::size_t kept = N - 2;
    if (IS_HIGH_SURROGATE(wide[kept - 1])) --kept;
    wide.resize(kept);
    wide += L'\u2026';
  }
  wide.copy(field, wide.size());
  field[wide.size()] = L'\0';
}

// A menu item's label with its '&' doubled: a single one would mark the next letter as a shortcut
// and itself disappear.
std::wstring menu_label(const std::string& label) {
  std::wstring wide;
  for (const wchar_t unit : widen(label)) {
    if (unit == L'&') wide += L'&';
    wide += unit;
  }
  return wide;
}

struct Shell {
  decltype(::Shell_NotifyIconW)* notify_icon = nullptr;
};

bool find_shell(HMODULE library, Shell& functions) {
  return find_function(library, "Shell_NotifyIconW", functions.notify_icon);
}

UINT taskbar_created_message() {
  static const UINT message = ::RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

// The program's own icon (resource 1), at the size the notification area draws; the system's
// when the program has none.
HICON program_icon() {
  const int size = ::GetSystemMetrics(SM_CXSMICON);
  if (const HANDLE own = ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0)) {
    return static_cast<HICON>(own);
  }
  return ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION, named by number: no text
}

}  // namespace

UINT show_menu_message() {
  static const UINT message = ::RegisterWindowMessageW(L"kestrune-notify-icon-show-menu");
  return message;
}

NotifyIcon::NotifyIcon(std::wstring window_name, std::string tip, TrayEvents events)
    : tip_(std::move(tip)), events_(std::move(events)) {
  if (const Shell* shell = run_time_library(L"shell32.dll", find_shell)) notify_ = shell->notify_icon;
  icon_ = program_icon();
  taskbar_created_message();
  show_menu_message();
  std::promise<HWND> made;
  std::future<HWND> window = made.get_future();
  thread_ = std::thread([this, &made, name = std::move(window_name)] { run_window(name, made); });
  window_ = window.get();
}

NotifyIcon::~NotifyIcon() {
  if (window_ != nullptr) {
    {
      const std::lock_guard lock(mutex_);
      if (added_ && notify_ != nullptr) {
        NOTIFYICONDATAW data = icon_data();
        notify_(NIM_DELETE, &data);
        added_ = false;
      }
    }
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
  }
  if (thread_.joinable()) thread_.join();
}

void NotifyIcon::run_window(const std::wstring& window_name, std::promise<HWND>& made) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = on_message;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = kNotifyIconClass;
  ::RegisterClassExW(&window_class);  // fails harmlessly when an earlier icon registered it
  // Never shown: it owns the icon, hears the taskbar and opens the menu.
  const HWND window = ::CreateWindowExW(0, kNotifyIconClass, window_name.c_str(), WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                        nullptr, window_class.hInstance, this);
  made.set_value(window);
  if (window == nullptr) return;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

NOTIFYICONDATAW NotifyIcon::icon_data() const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  return data;
}

bool NotifyIcon::add_locked() {
  if (window_ == nullptr || notify_ == nullptr) return false;
  NOTIFYICONDATAW data = icon_data();
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  data.uCallbackMessage = kIconMessage;
  data.hIcon = icon_;
  copy_cut(data.szTip, tip_);
  added_ = notify_(NIM_ADD, &data) != FALSE;
  return added_;
}

bool NotifyIcon::add() {
  const std::lock_guard lock(mutex_);
  return added_ || add_locked();
}

void NotifyIcon::set_tip(const std::string& tip) {
  const std::lock_guard lock(mutex_);
  tip_ = tip;
  if (!added_ || notify_ == nullptr) return;
  NOTIFYICONDATAW data = icon_data();
  data.uFlags = NIF_TIP;
  copy_cut(data.szTip, tip_);
  notify_(NIM_MODIFY, &data);
}

void NotifyIcon::set_menu(std::vector<TrayMenuItem> items) {
  const std::lock_guard lock(mutex_);
  menu_ = std::move(items);
}

bool NotifyIcon::balloon(const std::string& title, const std::string& body) {
  const std::lock_guard lock(mutex_);
  // The taskbar may have come up since the last try.
  if (!added_ && !add_locked()) return false;
  NOTIFYICONDATAW data = icon_data();
  data.uFlags = NIF_INFO;
  copy_cut(data.szInfoTitle, title);
  // An empty text takes a balloon away instead of showing one.
  copy_cut(data.szInfo, body.empty() ? title : body);
  data.dwInfoFlags = NIIF_INFO;
  return notify_(NIM_MODIFY, &data) != FALSE;
}

std::optional<std::string> NotifyIcon::failure() {
  const std::lock_guard lock(mutex_);
  return std::exchange(failure_, std::nullopt);
}

// The menu as it is now, at the pointer. The window comes to the front first, or the menu would
// not close when the person clicks elsewhere; the message posted after it lets the next click work.
void NotifyIcon::show_menu() {
  std::vector<TrayMenuItem> items;
  {
    const std::lock_guard lock(mutex_);
    items = menu_;
  }
  if (items.empty()) return;
  const HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return;
  for (const TrayMenuItem& item : items) {
    if (item.separator_before) ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    const UINT flags = MF_STRING | (item.command == 0 ? MF_GRAYED : 0u) | (item.checked ? MF_CHECKED : 0u);
    ::AppendMenuW(menu, flags, static_cast<UINT_PTR>(item.command), menu_label(item.label).c_str());
  }
  POINT at{};
  ::GetCursorPos(&at);
  ::SetForegroundWindow(window_);
  const int chosen =
      ::TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, window_, nullptr);
  ::PostMessageW(window_, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  if (chosen > 0 && events_.on_command) events_.on_command(chosen);
}

LRESULT CALLBACK NotifyIcon::on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  auto* icon = reinterpret_cast<NotifyIcon*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (icon == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return icon->handle(window, message, wparam, lparam);
}

LRESULT NotifyIcon::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == taskbar_created_message() && message != 0) {
    const std::lock_guard lock(mutex_);
    const bool had_icon = added_;
    if (!add_locked() && had_icon) failure_ = std::string(kIconLostText);
    return 0;
  }
  if (message == show_menu_message() && message != 0) {
    show_menu();
    return 0;
  }
  switch (message) {
    case kIconMessage:
      switch (LOWORD(lparam)) {
        case WM_LBUTTONUP:
        case WM_RBUTTONUP: show_menu(); break;
        case NIN_BALLOONUSERCLICK:
          if (events_.on_balloon_click) events_.on_balloon_click();
          break;
        default: break;
      }
      return 0;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
      if (wparam != FALSE && events_.on_session_end) events_.on_session_end();
      return 0;
    case WM_DESTROY: ::PostQuitMessage(0); return 0;
    default: return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace kestrune::platform::windows
