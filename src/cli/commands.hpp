// The nine commands of the human's console. Each prints its own lines and returns the exit status.
#pragma once
#include "cli/command.hpp"

namespace kestrune::cli {

}  // namespace kestrune::cli
