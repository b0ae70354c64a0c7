#include <array>
#include <utility>

#include "cli/command.hpp"
#include "cli/commands.hpp"

namespace kestrune::cli {
namespace {

// Word → handler. A word without a handler yet is absent and starts the server.
constexpr std::array<std::pair<std::string_view, CommandFn>, 0> kCommands{{
}};

}  // namespace

std::optional<CommandFn> find_command(std::string_view word) {
  for (const auto& [name, run] : kCommands) {
    if (name == word) return run;
  }
  return std::nullopt;
}

}  // namespace kestrune::cli
