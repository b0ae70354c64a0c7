// Running a program with secrets in its environment and its output masked: the part of "run" that
// comes after the decisions, from the child's environment to its exit status.
#pragma once
#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/masking.hpp"
#include "platform/child.hpp"

namespace kestrune::cli {

// A program that cannot be started: "error: cannot start {program}: {reason}" and this status, as
// a shell answers a command it cannot run.
inline constexpr int kExitCannotStart = 127;
inline constexpr std::string_view kCannotStartText = "cannot start";

// The variables that open the vault: a child gets the values it was given, never the means to
// take others.
inline constexpr std::array<std::string_view, 2> kWithheldVariables = {"KESTRUNE_PASSWORD", "KESTRUNE_AGENT_KEY"};

inline constexpr std::string_view kNotVariableNameText = "not an environment variable name";
inline constexpr std::string_view kNulInValueText = "its value holds a NUL byte, which an environment cannot carry";

// One variable the child gets, set to a secret's value (a view of the caller's wiped copy).
struct ChildVariable {
  std::string name;
  std::string_view value;
};

// The child's environment: `own` (this process's, platform::own_environment()) without the
// withheld variables and without every entry of a variable in `variables`, followed by
// "NAME=VALUE" for each of `variables` (of one name given twice, the later value). Names are
// compared as the system compares them: without regard to ASCII case when `names_ignore_case`.
// A variable set here wins over a withheld one of the same name: the person asked for it.
// Fails with "{name}: {kNotVariableNameText}" for an empty name or one holding "=" or a NUL byte,
// and "{name}: {kNulInValueText}" (never the value) for a value a child could only get cut short.
std::expected<platform::Environment, std::string> child_environment(
    const platform::Environment& own, std::span<const ChildVariable> variables,
    bool names_ignore_case = platform::kEnvironmentNamesIgnoreCase);

// What run_child runs.
struct ChildRun {
  std::string program;
  std::vector<std::string> args;
  // From child_environment; wiped as soon as the child has it.
  platform::Environment environment;
  // The values to mask in the output, each with the secret's name it is shown by. Kept (in wiped
  // memory) until the child's output has ended, since masking needs them; without masking they
  // are wiped before the child starts, the environment being their only copy.
  std::vector<MaskedValue> values;
  // False passes the output through untouched (binary output).
  bool masking = true;
};

// Starts the program (platform::run_child_process) and passes its standard output and standard
// error through two masking filters to this process's own, piece by piece as they arrive. Returns
// the child's exit status (128 + N for a child ended by signal N), or kExitCannotStart after
// printing "error: cannot start {program}: {reason}" on standard error.
int run_child(ChildRun run);

}  // namespace kestrune::cli
