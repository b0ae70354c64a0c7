// The older dialogs that open_system_dialogs falls back on where the newer ones are missing (a
// message box with Yes and No, the credential prompt of Windows XP), opened alone so that tests
// can show them on a system that has both.
#pragma once
#include <expected>
#include <memory>
#include <string>

#include "platform/dialogs.hpp"

namespace kestrune::platform::windows {

std::expected<std::unique_ptr<Dialogs>, std::string> open_fallback_dialogs();

}  // namespace kestrune::platform::windows
