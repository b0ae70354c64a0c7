// kestrune-vault: the owner's side of the vault on the console (create it, put secrets in, share
// them, make the agent key). kestrune-mcp only reads what this program writes.
#include <string>
#include <vector>

#include "keeper/commands.hpp"
#include "keeper/output.hpp"
#include "kestrune_version.hpp"
#include "platform/console.hpp"
#include "platform/console_window.hpp"
#include "policy/confined_session.hpp"
#include "policy/vault_folder.hpp"

int main(int argc, char** argv) {
  using namespace kestrune;
  platform::prepare_process();
  auto arguments = platform::program_arguments(argc, argv);
  if (!arguments) return keeper::fail("argument " + std::to_string(arguments.error()) + " is not valid UTF-8");
  const std::vector<std::string>& args = *arguments;

  if (args.empty()) {
    keeper::note(keeper::help_text());
    // Started from Explorer, the console window made for it would close with the help unread.
    if (platform::console_is_own()) platform::wait_for_key_press("\nPress any key to close this window.");
    return keeper::kExitError;
  }
  if (args.front() == "--help" || args.front() == "-h") {
    keeper::say(keeper::help_text());
    return keeper::kExitOk;
  }
  if (args.front() == "--version") {
    keeper::say("kestrune-vault " + std::string(kVersion));
    return keeper::kExitOk;
  }
  // The vault and its keys are outside the room, and the owner's tool is the person's, not the agent's.
  if (policy::broker_socket()) return keeper::fail(policy::kNotInsideText);
  const keeper::Command* command = keeper::find_command(args.front());
  if (command == nullptr) return keeper::fail("unknown command " + args.front() + " (see kestrune-vault --help)");
  auto parsed = keeper::parse_arguments(command->word, {args.begin() + 1, args.end()}, command->grammar);
  if (!parsed) return keeper::fail(parsed.error());
  // As kestrune-mcp judges it: others who may write the folder could swap or delete the vault.
  if (auto problem = policy::vault_folder_problem(parsed->vault_path)) return keeper::fail(*problem);
  return command->run(*parsed);
}
