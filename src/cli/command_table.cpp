#include <array>
#include <utility>

#include "cli/command.hpp"
#include "cli/commands.hpp"
#include "policy/vault_folder.hpp"

namespace kestrune::cli {
namespace {

// Word → handler. A word without a handler yet is absent and starts the server.
constexpr std::array<std::pair<std::string_view, CommandFn>, 15> kCommands{{
    {"init-test", run_init_test},
    {"get", run_get},
    {"pending", run_pending},
    {"approve", run_approve},
    {"deny", run_deny},
    {"list", run_list},
    {"config", run_config},
    {"set-limit", run_set_limit},
    {"grants", run_grants},
    {"revoke", run_revoke},
    {"audit", run_audit},
    {"watch", run_watch},
    // Taken out of "anything else serves" on purpose: a newcomer's first try must not start a server.
    {"--help", run_help},
    {"-h", run_help},
    {"--version", run_version},
}};

}  // namespace

std::optional<CommandFn> find_command(std::string_view word) {
  for (const auto& [name, run] : kCommands) {
    if (name == word) return run;
  }
  return std::nullopt;
}

bool ignores_vault_folder(std::string_view word) { return word == "init-test"; }

std::optional<std::string> vault_folder_problem(const std::string& vault_path) {
  return policy::vault_folder_problem(vault_path);
}

}  // namespace kestrune::cli
