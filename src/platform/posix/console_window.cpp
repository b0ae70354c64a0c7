#include "platform/console_window.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace kestrune::platform {

bool console_is_own() { return false; }

void wait_for_key_press(std::string_view) {}

bool standard_output_attached() { return ::fcntl(STDOUT_FILENO, F_GETFD) != -1; }

bool standard_error_attached() { return ::fcntl(STDERR_FILENO, F_GETFD) != -1; }

}  // namespace kestrune::platform
