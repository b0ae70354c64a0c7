// The command words and what each one runs.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::cli {

// What a command gets: the whole argument list (without the program path) and the vault path.
// Operands are taken by absolute position: args[1] is the 2nd argument.
struct Invocation {
  std::vector<std::string> args;
  std::string vault_path;

  // The argument at `position` (0-based), or the empty text when there is none.
  std::string operand(std::size_t position) const { return position < args.size() ? args[position] : std::string(); }
};

// A command prints its own output and returns the process's exit status.
using CommandFn = int (*)(const Invocation&);

// The handler for a command word (exact, case-sensitive), or nothing: then the server runs.
std::optional<CommandFn> find_command(std::string_view word);

// Why the program must not work in the vault's folder, or nothing (policy::vault_folder_problem,
// which kestrune-vault asks too).
std::optional<std::string> vault_folder_problem(const std::string& vault_path);

// True iff the command word works without the vault's folder ("init-test" takes its own path).
bool ignores_vault_folder(std::string_view word);

}  // namespace kestrune::cli
