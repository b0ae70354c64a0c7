#include "platform/plain_dialogs.hpp"

namespace kestrune::platform {
namespace {

constexpr std::string_view kWindowsOnlyText = "this dialog is shown on Windows only";

}  // namespace

std::expected<void, std::string> show_message(const std::string&, const std::string&, MessageKind) {
  return std::unexpected(std::string(kWindowsOnlyText));
}

std::expected<bool, std::string> ask_yes_no(const std::string&, const std::string&) {
  return std::unexpected(std::string(kWindowsOnlyText));
}

std::expected<std::optional<std::string>, std::string> choose_file(const std::string&, const std::string&,
                                                                   const std::string&) {
  return std::unexpected(std::string(kWindowsOnlyText));
}

}  // namespace kestrune::platform
