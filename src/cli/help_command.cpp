// "--help", "-h" and "--version": what a newcomer asks before anything else, and the notes a person
// gets who starts the server at a terminal (a host never runs us on one): by hand, or with a word
// mistyped.
#include <string>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "kestrune_version.hpp"

namespace kestrune::cli {
namespace {

constexpr std::string_view kUsage =
    "usage: kestrune-mcp [command] [operands] [options] [--vault <path>]\n"
    "\n"
    "Without a command word it is an MCP server on standard input and output (tools list_secrets\n"
    "and get_secret). Operands come right after the command word, --vault <path> (or --vault=<path>)\n"
    "after them (default KESTRUNE_VAULT, else vault.json in the current folder). <command> --help\n"
    "shows a command's usage.\n"
    "\n"
    "Commands:\n"
    "  pending                      list the requests waiting for your answer\n"
    "  approve <id>                 grant the request (and its repeats) for ttl_secs\n"
    "  deny <id>                    refuse the request (and its repeats) for deny_cooldown_secs\n"
    "  watch [--ask | --dialog] [--notify]\n"
    "                               show requests as they arrive; --ask answers each with y or n,\n"
    "                               --dialog in a desktop dialog (the approver to start at login)\n"
    "  grants                       list the grants and their time left\n"
    "  revoke <secret> [agent]      end the live grants of a secret, or of one agent's\n"
    "  audit [filters] [--json]     show who received which secret when; filters: --agent NAME,\n"
    "                               --secret NAME, --result CODE, --since YYYY-MM-DD, --last N\n"
    "  list                         list the secret names agents can see\n"
    "  get <name> [--wait [SECONDS]]\n"
    "                               read one secret under the same policy as an agent; --wait waits\n"
    "                               for your answer to its request (300 s by default)\n"
    "  run [--env VAR=SECRET]... [--wait [SECONDS]] [--no-masking] -- <program> [args...]\n"
    "                               start a program with secrets in its environment, each decided\n"
    "                               as the agent's get_secret; what it prints shows them masked\n"
    "  confine [--agent NAME] [--share DIR]... [--no-network] -- <command> [args...]\n"
    "                               run an agent (host) in a room of its own under bubblewrap,\n"
    "                               served from outside: no way to the vault, the approver or the\n"
    "                               desktop, only the MCP conversation and run\n"
    "  doctor                       tell what an agent running here can reach that defeats the\n"
    "                               approval, each with what to do (status 0: nothing)\n"
    "  config [--json]              show the policy settings in effect\n"
    "  set-limit <number>           set the daily request limit per agent (0: none)\n"
    "  set-wait <seconds>           set how long get_secret waits for your answer by default (0-600)\n"
    "  init-test [file] [password]  create a test vault with three items\n"
    "  --help, -h                   show this text\n"
    "  --version                    show the version\n"
    "\n"
    "Environment:\n"
    "  KESTRUNE_VAULT        the vault when no --vault is given\n"
    "  KESTRUNE_PASSWORD     the vault's master password (also chooses the vault over the desktop bridge)\n"
    "  KESTRUNE_AGENT_KEY    an agent key, opening the vault without the master password (when unset:\n"
    "                        the one kestrune-vault agent-key kept in the system's credential store)\n"
    "  KESTRUNE_AGENT_NAME   the name your requests, grants and audit records carry (unknown-agent)\n"
    "  KESTRUNE_AGENT_ALLOW  comma-separated secret names handed out without asking\n"
    "  KESTRUNE_BRIDGE_PORT  the desktop application's port on 127.0.0.1 (8097)\n"
    "  USERNAME, COMPUTERNAME  part of the audit log's key (when unset, the system's names)\n"
    "  KESTRUNE_BROKER       set inside confine: the broker's socket, which the server and run use\n"
    "\n"
    "Files beside the vault (for vault.json): vault.agent-config.json (the policy settings),\n"
    "vault.agent-grants.json, vault.agent-denials.json, vault.agent-pending.json, the encrypted audit\n"
    "log vault.agents-audit.enc, the agent key vault.agent-key.json and the bridge token\n"
    "vault.agent-bridge.token.";

constexpr std::string_view kServingAtTerminalNote =
    "kestrune-mcp: this is the MCP server that agent hosts start; it now reads MCP messages on standard input.\n"
    "Your own commands take a command word (kestrune-mcp --help lists them); the guide is README.md, or\n"
    "README.txt beside the Windows programs. The end of input (Ctrl+Z and Enter on Windows, Ctrl+D elsewhere)\n"
    "ends it.";

}  // namespace

int run_help(const Invocation&) {
  print_line(kUsage);
  return kExitOk;
}

int run_version(const Invocation&) {
  print_line("kestrune-mcp " + std::string(kestrune::kVersion));
  return kExitOk;
}

void note_serving_at_terminal() { print_error_line(std::string(kServingAtTerminalNote)); }

void note_not_a_command(std::string_view word) {
  print_error_line("kestrune-mcp: \"" + displayed(word) +
                   "\" is not a command word (see kestrune-mcp --help); serving MCP on standard input");
}

}  // namespace kestrune::cli
