/*
 * Maps each command word to its grammar, handler and summary in one constant table, and carries a
 * command from its raw arguments to its exit status. A caller looks a word up with find_command
 * and hands the entry to run_command, which parses, answers help, settles the vault path and then
 * calls the handler. Argument errors take one form, here and in usage_error: the error, then the
 * usage line, on standard error. The server has no entry in the table, so its vault path comes
 * from a separate and more lenient scan of its arguments.
 */
#include <array>
#include <utility>

#include "cli/command.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "platform/files.hpp"
#include "policy/identity.hpp"
#include "policy/vault_folder.hpp"
#include "policy/vault_location.hpp"
#include "text/paths.hpp"

namespace kestrune::cli {
namespace {

// Word → grammar and handler. A word that is not here starts the server.
const std::array<Command, 18> kCommands{{
    {"init-test",
     {.operands = 2, .takes_vault = false, .usage = "init-test [file] [password]"},
     run_init_test,
     "create a test vault with three items (default test-vault.json); a vault that password does not open is kept"},
    {"get",
     {.operands = 1, .options = {{"--wait", OptionValue::kOptional}}, .usage = "get <name> [--wait [SECONDS]]"},
     run_get,
     "read one secret under the same policy as an agent; --wait waits for your answer"},
    {"pending", {.usage = "pending"}, run_pending, "list the requests waiting for your answer", true},
    {"approve",
     {.operands = 1,
      .required_operands = 1,
      .options = {{"--once"}, {"--for", OptionValue::kRequired}},
      .usage = "approve <id> [--once | --for DURATION]"},
     run_approve,
     "grant the request (and its repeats): for approval_default (else ttl_secs), one hand-out (--once), or for "
     "30s, 10m, 2h (--for, at most a day)"},
    {"deny",
     {.operands = 1, .required_operands = 1, .usage = "deny <id>"},
     run_deny,
     "refuse the request (and its repeats) for deny_cooldown_secs"},
    {"list", {.usage = "list"}, run_list, "list the secret names agents can see"},
    {"explain",
     {.operands = 1,
      .required_operands = 1,
      .options = {{"--agent", OptionValue::kRequired}},
      .usage = "explain <name | request-id> [--agent NAME]"},
     run_explain,
     "why: each check of a secret as the agent would be answered now (nothing written), or what became of a "
     "request"},
    {"config",
     {.options = {{"--json"}}, .usage = "config [--json]"},
     run_config,
     "show the policy settings in effect",
     true},
    {"set-limit",
     {.operands = 1, .usage = "set-limit <number>"},
     run_set_limit,
     "set the daily request limit per agent (0: none)",
     true},
    {"set-wait",
     {.operands = 1, .usage = "set-wait <seconds>"},
     run_set_wait,
     "set how long get_secret waits for your answer by default (0 to 600; 0: answers at once)",
     true},
    {"grants", {.usage = "grants"}, run_grants, "list the grants and their time left", true},
    {"revoke",
     {.operands = 2, .required_operands = 1, .usage = "revoke <secret> [agent]"},
     run_revoke,
     "end the live grants of a secret, or of one agent's",
     true},
    {"audit",
     {.options = {{"--agent", OptionValue::kRequired},
                  {"--secret", OptionValue::kRequired},
                  {"--result", OptionValue::kRequired},
                  {"--since", OptionValue::kRequired},
                  {"--until", OptionValue::kRequired},
                  {"--last", OptionValue::kRequired},
                  {"--json"}},
      .usage = "audit [--agent NAME] [--secret NAME] [--result CODE] [--since YYYY-MM-DD] [--until YYYY-MM-DD] "
               "[--last N] [--json]"},
     run_audit,
     "show who received which secret when, oldest first",
     true},
    {"watch",
     {.options = {{"--ask"}, {"--dialog"}, {"--notify"}}, .usage = "watch [--ask | --dialog] [--notify]"},
     run_watch,
     "show requests as they arrive; --ask answers each with y or n, --dialog in a desktop dialog with Approve and "
     "Deny, --notify shows each on the desktop",
     true},
    {"run",
     {.options = {{"--env", OptionValue::kRequired, true},
                  {"--env-file", OptionValue::kRequired},
                  {"--wait", OptionValue::kOptional},
                  {"--no-masking"}},
      .rest_after_double_dash = true,
      .usage = "run [--env-file FILE] [--env VAR=SECRET]... [--wait [SECONDS]] [--no-masking] -- <program> [args...]"},
     run_run,
     "start a program with secrets in its environment, each decided as the agent's get_secret; its output masked"},
    // Taken out of "anything else serves" on purpose: a newcomer's first try must not start a server.
    // "--help pending" shows the whole help too, which names every word's operands.
    {"--help", {.operands = 1, .takes_vault = false, .usage = "--help [command]"}, run_help, "show the program's help"},
    {"-h", {.operands = 1, .takes_vault = false, .usage = "-h [command]"}, run_help, "show the program's help"},
    {"--version", {.takes_vault = false, .usage = "--version"}, run_version, "show the version"},
}};

}  // namespace

// Scans the table in order and returns a pointer into it. The table is constant and lives as long
// as the program, so the pointer may be kept and must not be freed.
const Command* find_command(std::string_view word) {
  for (const Command& command : kCommands) {
    // The whole word must be equal, so "Get" or "get " finds nothing, and "-h" needs its own entry
    // beside "--help".
    if (command.word == word) return &command;
  }
  return nullptr;
}

// `word` must be one of the table's words, because the entry found is used at once for its
// grammar.
int usage_error(std::string_view word, std::string_view text) {
  print_error_line("error: " + std::string(text));
  print_error_line(usage_line(find_command(word)->grammar));
  return kExitUsage;
}

// Forwards to the overload below with the table's handler, so both forms share the same parsing
// and checks.
int run_command(const Command& command, std::span<const std::string> args) {
  return run_command(command, args, command.run);
}

// Works in a fixed order: parse, help, vault path, handler. `run` replaces only the last step; the
// grammar, the summary and the warning flag still come from `command`.
int run_command(const Command& command, std::span<const std::string> args, CommandFn run) {
  auto parsed = parse_arguments(command.word, args, command.grammar);
  if (!parsed) {
    print_error_line("error: " + parsed.error());
    print_error_line(usage_line(command.grammar));
    return kExitUsage;
  }
  // Help is answered before the vault path is looked at, so it works even with a path that would
  // be refused.
  if (parsed->help) {
    print_line(usage_line(command.grammar));
    print_line(command.summary);
    return kExitOk;
  }
  // The parsed arguments are moved out here, so later steps must read them through `invocation`,
  // not `parsed`. The vault path stays empty for a command whose grammar takes no vault, such as
  // "--version".
  Invocation invocation{std::move(*parsed), {}};
  if (command.grammar.takes_vault) {
    invocation.vault_path = invocation.arguments.vault.value_or(policy::default_vault_path());
    // A problem ends the command here, before the handler has started.
    if (auto problem = vault_path_problem(invocation.vault_path)) return fail(*problem);
    // This is a warning, not a refusal: the handler still runs, and its status is the one
    // returned.
    if (command.warns_when_nothing_is_there && !policy::anything_at(invocation.vault_path)) {
      print_error_line(policy::nothing_at_text(invocation.vault_path));
    }
  }
  return run(invocation);
}

// Unlike run_command, this reports no errors: arguments it does not know are skipped, and a
// missing value means the default path.
std::string server_vault_path(std::span<const std::string> args) {
  std::string given_inline(kVaultOption);
  given_inline += '=';
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string path;
    if (args[i] == kVaultOption) {
      // When "--vault" is the last argument there is no value to take, and `path` stays empty.
      if (i + 1 < args.size()) path = args[i + 1];
    } else if (args[i].starts_with(given_inline)) {
      path = args[i].substr(given_inline.size());
    } else {
      continue;
    }
    // The first "--vault" decides, even when its value is empty: for "--vault=" followed by
    // "--vault b", the default path is returned and b is never looked at.
    return path.empty() ? policy::default_vault_path() : path;
  }
  return policy::default_vault_path();
}

// A returned value is the exit status the caller should end with; an empty result means it may go
// on.
std::optional<int> refuse_long_agent_name() {
  if (!policy::agent_name_too_long()) return std::nullopt;
  print_error_line("error: " + std::string(policy::kAgentNameTooLongText));
  return kExitUsage;
}

// The first problem found is the one returned, and the result is empty only when both checks pass.
std::optional<std::string> vault_path_problem(const std::string& vault_path) {
  // Beside a folder named as the vault, every file would land next to the folder, not in it.
  if (platform::is_folder(vault_path))
    return "the vault path " + vault_path + " is a folder; name the vault file in it";
  return policy::vault_folder_problem(vault_path);
}

}  // namespace kestrune::cli
