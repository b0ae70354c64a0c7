// Entry: the argument list, the vault path, and dispatch to a command or the MCP server.
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "mcp/serve.hpp"
#include "platform/console.hpp"

namespace {

constexpr std::string_view kDefaultVaultPath = "vault.json";

// The argument after the first "--vault", or the default when there is none or it is last.
std::string resolve_vault_path(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--vault") return i + 1 < args.size() ? args[i + 1] : std::string(kDefaultVaultPath);
  }
  return std::string(kDefaultVaultPath);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrune;
  platform::prepare_process();
  auto arguments = platform::program_arguments(argc, argv);
  if (!arguments) return cli::fail("argument " + std::to_string(arguments.error()) + " is not valid Unicode");
  std::vector<std::string> args = std::move(*arguments);

  const cli::Invocation invocation{args, resolve_vault_path(args)};
  if (args.empty() || !cli::ignores_vault_folder(args.front())) {
    if (auto problem = cli::vault_folder_problem(invocation.vault_path)) return cli::fail(*problem);
  }
  if (!args.empty()) {
    if (auto command = cli::find_command(args.front())) return (*command)(invocation);
    // A host never runs the server on a terminal; a person who mistyped a word does.
    if (args.front() != "--vault" && platform::standard_input_is_terminal()) cli::note_not_a_command(args.front());
  }
  cli::warn_if_config_invalid(invocation.vault_path);
  if (auto served = mcp::serve_mcp(invocation.vault_path); !served) return cli::fail(served.error());
  return cli::kExitOk;
}
