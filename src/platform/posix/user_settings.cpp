/*
 * Stores nothing: both reads return nothing and both writes fail with one shared text, so a caller
 * never takes a setting for kept.
 */
#include "platform/user_settings.hpp"

namespace kestrune::platform {
namespace {

constexpr std::string_view kWindowsOnlyText =
    "kept on Windows only (on Linux: enable the user unit kestrune-approver with systemctl --user)";

}  // namespace

std::optional<std::string> remembered_setting(const std::string&, const std::string&) { return std::nullopt; }

std::expected<void, std::string> remember_setting(const std::string&, const std::string&, const std::string&) {
  return std::unexpected(std::string(kWindowsOnlyText));
}

// Nothing is looked up here, so an enabled user unit is not reported either.
std::optional<std::string> login_start(const std::string&) { return std::nullopt; }

std::expected<void, std::string> set_login_start(const std::string&, const std::optional<std::vector<std::string>>&) {
  return std::unexpected(std::string(kWindowsOnlyText));
}

}  // namespace kestrune::platform
