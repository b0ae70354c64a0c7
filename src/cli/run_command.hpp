// "run": start a program with secrets in its environment instead of handing them to the agent.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.hpp"
#include "vault/dotenv.hpp"
#include "vault/secret_bytes.hpp"

namespace kestrune::cli {

// Ctrl+C while waiting for the human, as a shell reports a program ended by SIGINT.
inline constexpr int kExitInterrupted = 130;
inline constexpr std::uint64_t kDefaultWaitSeconds = 300;

struct RunRequest {
  // The lines of --env-file, in order: VAR=kestrune://SECRET names a secret, any other value is
  // passed to the program as it is.
  std::vector<vault::DotenvEntry> env_file;
  std::vector<std::pair<std::string, std::string>> env;  // --env VAR=SECRET, in order
  std::optional<std::uint64_t> wait_seconds;             // --wait [SECONDS]
  bool masking = true;                                   // false: --no-masking
  std::string program;
  std::vector<std::string> args;
};

// Decides every secret the request names (the variables of this process's environment whose whole
// value is "kestrune://SECRET", then the file's, then --env; of one variable named twice the later
// wins) as a get_secret call of the agent would be
// decided, each recorded with tool "run"; then, when all are granted, runs the program with them
// and returns its status. Refusals print "error: {SECRET}: {text}" and give 1 without starting
// anything; with `wait_seconds` a request waiting for the human is waited for first (Ctrl+C:
// kExitInterrupted, the requests left queued).
int run_with_secrets(const std::string& vault_path, const RunRequest& request);

// What "run" was asked, from its arguments; or, once its usage error (or the env file's) is
// printed, the exit status.
std::expected<RunRequest, int> run_request_of(const Invocation& invocation);

// The secrets the request names, each once, in the order run_with_secrets decides them.
std::vector<std::string> secrets_named(const RunRequest& request);

// Runs the program as run_with_secrets does once every secret is granted, with the values decided
// elsewhere (inside a confined session, by the broker outside): one for each of secrets_named,
// in its order.
int run_with_values(const RunRequest& request, std::vector<vault::SecretText> values);

}  // namespace kestrune::cli
