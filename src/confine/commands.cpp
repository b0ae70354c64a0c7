/*
 * Ties each command word to its grammar, its handler and its help line in one constant table, and
 * finds the entry for a word. A caller takes both the parsing rules and the function to run from
 * the entry it gets back.
 */
#include "confine/commands.hpp"

#include <array>

namespace kestrune::confine {
namespace {

// run_confine looks up "confine" here for its own usage text and uses the result without a null
// check, so that word must stay in the table.
const std::array<cli::Command, 2> kCommands{{
    {"confine",
     {.options = {{"--agent", cli::OptionValue::kRequired},
                  {"--share", cli::OptionValue::kRequired, true},
                  {"--no-network"}},
      .rest_after_double_dash = true,
      .usage = "confine [--agent NAME] [--share DIR]... [--no-network] -- <command> [args...]"},
     run_confine,
     "run an agent (host) in a room of its own, served from outside: it reaches neither the vault nor the "
     "approver nor your desktop, only the MCP conversation and run"},
    {"doctor",
     {.usage = "doctor"},
     run_doctor,
     "tell what an agent running here can reach that defeats the approval, with what to do about each"},
}};

}  // namespace

// Matches the whole word, case included; the pointer leads into the constant table, so the caller
// must not free it.
const cli::Command* find_command(std::string_view word) {
  for (const cli::Command& command : kCommands) {
    if (command.word == word) return &command;
  }
  return nullptr;
}

}  // namespace kestrune::confine
