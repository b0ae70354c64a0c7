// Notifications as balloons of a notification-area icon of the notifier's own
// (windows/notify_icon.hpp), which lives as long as the notifier.
#include "platform/notification.hpp"

#include "platform/windows/notify_icon.hpp"

namespace kestrune::platform {
namespace {

constexpr std::string_view kNoWindowText = "no notification can be shown: the notifier's window could not be made";
constexpr std::string_view kNoAreaText = "no notification area to show it in (Shell_NotifyIconW failed)";
constexpr std::string_view kNotShownText = "the notification could not be shown (Shell_NotifyIconW failed)";

class TrayNotifier final : public DesktopNotifier {
 public:
  std::expected<void, std::string> show(const std::string& title, const std::string& body) override {
    // The window and its icon come with the first notification: a notifier that shows none (a
    // watch without --notify) puts no icon in the notification area.
    if (!icon_) icon_.emplace(std::wstring(), "kestrune-mcp", TrayEvents{});
    if (!icon_->has_window()) return std::unexpected(std::string(kNoWindowText));
    if (!icon_->add()) return std::unexpected(std::string(kNoAreaText));
    if (!icon_->balloon(title, body)) return std::unexpected(std::string(kNotShownText));
    return {};
  }

  std::optional<std::string> failure() override { return icon_ ? icon_->failure() : std::nullopt; }

 private:
  std::optional<windows::NotifyIcon> icon_;
};

}  // namespace

std::unique_ptr<DesktopNotifier> open_desktop_notifier() { return std::make_unique<TrayNotifier>(); }

}  // namespace kestrune::platform
