// The command words, the grammar of each one's arguments, and what each one runs.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.hpp"

namespace kestrune::cli {

// What a command gets: its arguments as its grammar read them, and the vault path.
struct Invocation {
  ParsedArguments arguments;
  std::string vault_path;

  // The operand at `position` counted as arguments are, the word being 0 (1 is the first
  // operand), or the empty text when it was not given.
  std::string operand(std::size_t position) const {
    return position >= 1 && position <= arguments.operands.size() ? arguments.operands[position - 1] : std::string();
  }
};

// A command prints its own output and returns the process's exit status.
using CommandFn = int (*)(const Invocation&);

struct Command {
  std::string_view word;
  Grammar grammar;
  CommandFn run;
  std::string_view summary;  // what "{word} --help" says below the usage line
  // Says so on standard error when neither the vault nor any file beside it exists: a command
  // that would otherwise print nothing, or the defaults, for a mistyped path.
  bool warns_when_nothing_is_there = false;
};

// The command for a command word (exact, case-sensitive), or nothing: then the server runs.
const Command* find_command(std::string_view word);

// Runs `command` on the arguments after its word: an argument error is printed with the usage
// line (status 2), "--help" prints the usage (status 0); otherwise the vault path is resolved
// and checked and the command runs.
int run_command(const Command& command, std::span<const std::string> args);
// The same, with `run` in place of the command's own handler: the command's grammar, usage and
// vault path, its work done elsewhere ("run" inside a confined session, decided by the broker).
int run_command(const Command& command, std::span<const std::string> args, CommandFn run);

// A value the grammar let through but the command `word` cannot use: "error: {text}" and the
// command's usage line on standard error, as the grammar's own errors are said; returns kExitUsage.
int usage_error(std::string_view word, std::string_view text);

// The server's vault path: the argument after the first "--vault" (or the text after the first
// "--vault="), else default_vault_path(). The server takes no other options; it ignores the rest.
std::string server_vault_path(std::span<const std::string> args);

// For what acts as the agent (the server, "get", "run"): prints "error: KESTRUNE_AGENT_NAME is
// longer than 64 bytes" and returns kExitUsage when it is, so that none of its requests can carry a
// name too long to show whole to the person who approves it; otherwise nothing.
std::optional<int> refuse_long_agent_name();

// Why the program must not work with this vault path, or nothing: a folder named as the vault,
// or a vault folder other users may write (and that lacks the sticky bit), which lets them plant
// or swap the files beside the vault.
std::optional<std::string> vault_path_problem(const std::string& vault_path);

}  // namespace kestrune::cli
