// Desktop notifications: a request shown where the person is, without taking the keyboard. POSIX
// systems start notify-send for each; Windows shows a balloon of a notification-area icon that
// lives as long as the notifier.
#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace kestrune::platform {

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  // Starts showing one notification; the error says why it cannot be shown.
  virtual std::expected<void, std::string> show(const std::string& title, const std::string& body) = 0;
  // Why a notification shown earlier failed afterwards (notify-send ended with a status), looked
  // at without waiting; nothing when none did.
  virtual std::optional<std::string> failure() = 0;
};

std::unique_ptr<DesktopNotifier> open_desktop_notifier();

}  // namespace kestrune::platform
