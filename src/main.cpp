// Entry: the argument list, then a command word's command or the MCP server.
#include <span>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "confine/commands.hpp"
#include "confine/inside.hpp"
#include "mcp/serve.hpp"
#include "platform/console.hpp"
#include "policy/confined_session.hpp"

int main(int argc, char** argv) {
  using namespace kestrune;
  platform::prepare_process();
  auto arguments = platform::program_arguments(argc, argv);
  if (!arguments) return cli::fail("argument " + std::to_string(arguments.error()) + " is not valid Unicode");
  const std::vector<std::string> args = std::move(*arguments);

  // Inside a room the vault is outside: the broker there serves, decides and keeps the files.
  if (const auto broker = policy::broker_socket()) {
    if (auto done = confine::run_inside(args, *broker)) return *done;
  }
  if (!args.empty()) {
    if (const cli::Command* command = confine::find_command(args.front())) {
      return cli::run_command(*command, std::span(args).subspan(1));
    }
    if (const cli::Command* command = cli::find_command(args.front())) {
      return cli::run_command(*command, std::span(args).subspan(1));
    }
  }
  // A host never runs the server on a terminal; a person who mistyped a word, or who started the
  // program by hand (a double click opens a console window for it), does: told once what it is.
  if (platform::standard_input_is_terminal()) {
    if (!args.empty() && !args.front().starts_with("--vault")) {
      cli::note_not_a_command(args.front());
    } else {
      cli::note_serving_at_terminal();
    }
  }
  if (auto refused = cli::refuse_long_agent_name()) return *refused;
  const std::string vault_path = cli::server_vault_path(args);
  if (auto problem = cli::vault_path_problem(vault_path)) return cli::fail(*problem);
  cli::warn_if_config_invalid(vault_path);
  if (auto served = mcp::serve_mcp(vault_path); !served) return cli::fail(served.error());
  return cli::kExitOk;
}
