// "run": a program gets secrets in its environment, decided under the same policy, approval and
// audit as get_secret, while the values never reach the agent that asked: they are no argument,
// never printed, and masked in what the program prints.
#include "cli/run_command.hpp"

#include <algorithm>
#include <chrono>

#include "cli/command.hpp"
#include "cli/commands.hpp"
#include "cli/operands.hpp"
#include "cli/output.hpp"
#include "cli/run_child.hpp"
#include "pipeline/answer_wait.hpp"
#include "pipeline/decide.hpp"
#include "pipeline/open_source.hpp"
#include "platform/files.hpp"
#include "platform/watch.hpp"
#include "policy/identity.hpp"
#include "policy/snapshot.hpp"
#include "text/command_line.hpp"

namespace kestrune::cli {
namespace {

using policy::Outcome;

constexpr std::string_view kReferencePrefix = "kestrune://";
constexpr std::string_view kAuditTool = "run";
constexpr std::string_view kNoSecretNamedText = "kestrune:// names no secret";

// One secret the program needs, and where its decision stands.
struct Wanted {
  std::string secret;
  std::optional<vault::SecretText> value;  // once granted
  std::string refusal;                     // the text get_secret would answer, once refused
  std::string request_id;                  // while a request for the human waits
  std::string command;                     // the program's command line, shown to the person with a request
};

// A variable the program gets: a secret's value, or a plain value from the env file.
struct Variable {
  std::string name;
  std::string secret;                        // empty for a plain value
  const vault::SecretText* plain = nullptr;  // the file's value, when not a reference
};

// The variables to set in order (a variable named twice gets the later): the environment's
// references first, then the env file's lines, then --env, so that what is typed wins.
std::vector<Variable> variables_wanted(const RunRequest& request) {
  std::vector<Variable> variables;
  for (const platform::EnvironmentEntry& entry : platform::own_environment()) {
    const std::string_view text(entry.data(), entry.size());
    // On Windows, "=C:=C:\work" keeps the drive's folder: its name starts after the first byte.
    const std::size_t equals = text.find('=', 1);
    if (equals == std::string_view::npos) continue;
    const std::string_view value = text.substr(equals + 1);
    if (value.starts_with(kReferencePrefix)) {
      variables.push_back({std::string(text.substr(0, equals)), std::string(value.substr(kReferencePrefix.size()))});
    }
  }
  for (const vault::DotenvEntry& line : request.env_file) {
    const std::string_view value = line.value.view();
    if (value.starts_with(kReferencePrefix)) {
      variables.push_back({line.key, std::string(value.substr(kReferencePrefix.size()))});
    } else {
      variables.push_back({line.key, {}, &line.value});
    }
  }
  for (const auto& [name, secret] : request.env) variables.push_back({name, secret});
  return variables;
}

// Each secret once, in the order first named.
std::vector<Wanted> secrets_of(const std::vector<Variable>& variables) {
  std::vector<Wanted> wanted;
  for (const Variable& variable : variables) {
    if (variable.plain) continue;
    const std::string& secret = variable.secret;
    const auto known = std::find_if(wanted.begin(), wanted.end(), [&](const Wanted& w) { return w.secret == secret; });
    if (known == wanted.end()) wanted.push_back(Wanted{secret, std::nullopt, {}, {}});
  }
  return wanted;
}

// Asks for one secret as a get_secret call of this agent would. False when the request could not
// be decided at all (the error line is printed).
bool decide(pipeline::SecretSource& source, const std::string& vault_path, Wanted& wanted,
            pipeline::Call call = pipeline::Call::kNew) {
  // The value goes to the program, never to the agent: a secret shared for run only is handed out.
  const pipeline::RequestKind kind{policy::Caller::kNearestNonShell, pipeline::Recipient::kProgram, call,
                                   wanted.command};
  const policy::PolicySnapshot policy = policy::read_policy(vault_path);
  auto decision = call == pipeline::Call::kNew
                      ? pipeline::request_secret(source, vault_path, kAuditTool, policy, wanted.secret,
                                                 pipeline::Order::kServer, kind)
                      : pipeline::decide_after_wait(source, vault_path, kAuditTool, policy, wanted.secret,
                                                    pipeline::Order::kServer, kind);
  if (!decision) {
    wanted.request_id.clear();
    (void)fail(displayed(wanted.secret) + ": " + displayed(decision.error()));
    return false;
  }
  if (decision->outcome == Outcome::kGranted) wanted.value = std::move(decision->value);
  wanted.refusal = std::move(decision->message);
  wanted.request_id = std::move(decision->request_id);
  return true;
}

std::string waiting_ids(const std::vector<Wanted>& wanted) {
  std::string ids;
  for (const Wanted& w : wanted) {
    if (w.request_id.empty()) continue;
    if (!ids.empty()) ids += ", ";
    ids += displayed(w.request_id);
  }
  return ids;
}

enum class WaitResult { kDecided, kFailed, kTimedOut, kStopped };

// The end of the wait of each secret whose request still waits, for the trail.
void record_unanswered(const std::string& vault_path, const std::vector<Wanted>& wanted, pipeline::WaitEnded end) {
  const std::string agent = policy::resolve_agent_name();
  for (const Wanted& w : wanted) {
    if (!w.request_id.empty()) pipeline::record_wait_end(vault_path, kAuditTool, agent, w.secret, end);
  }
}

// Waits for the human's answers: each time the folder changes, a request that left the queue is
// decided again as the same call, as the server's waiting get_secret is (approved gives the value,
// denied the refusal; a request refused by the lease limit was removed without a grant and queues
// a new one). That and a wait that ends unanswered are recorded as its end, uncounted.
WaitResult wait_for_answers(pipeline::SecretSource& source, const std::string& vault_path, std::vector<Wanted>& wanted,
                            std::uint64_t seconds) {
  bool failed = false;
  const auto settled = [&] {
    bool waiting = false;
    for (Wanted& w : wanted) {
      if (w.request_id.empty()) continue;
      if (pipeline::request_answered(vault_path, w.request_id) &&
          !decide(source, vault_path, w, pipeline::Call::kEndOfWait)) {
        failed = true;
        return true;
      }
      waiting = waiting || !w.request_id.empty();
    }
    return !waiting;
  };
  std::vector<std::string> waited_for;
  for (const Wanted& w : wanted) {
    if (!w.request_id.empty()) waited_for.push_back(w.request_id);
  }
  switch (pipeline::wait_for_answers(vault_path, std::chrono::seconds(seconds), settled, waited_for)) {
    case pipeline::WaitEnd::kSettled: return failed ? WaitResult::kFailed : WaitResult::kDecided;
    case pipeline::WaitEnd::kTimedOut:
      record_unanswered(vault_path, wanted, pipeline::WaitEnded::kTimedOut);
      return WaitResult::kTimedOut;
    case pipeline::WaitEnd::kStopped: break;
  }
  record_unanswered(vault_path, wanted, pipeline::WaitEnded::kCancelled);
  return WaitResult::kStopped;
}

// "error: {SECRET}: {text}" for each secret not granted; returns kExitError.
int report_refusals(const std::vector<Wanted>& wanted) {
  for (const Wanted& w : wanted) {
    if (!w.value) print_error_line("error: " + displayed(w.secret) + ": " + displayed(w.refusal));
  }
  return kExitError;
}

// Runs the program once every secret is granted, each variable set to its value or plain text.
int start_with_values(const RunRequest& request, const std::vector<Variable>& variables, std::vector<Wanted>& wanted) {
  std::vector<ChildVariable> child_variables;
  for (const Variable& variable : variables) {
    if (variable.plain) {
      child_variables.push_back({variable.name, variable.plain->view()});
      continue;
    }
    const auto w =
        std::find_if(wanted.begin(), wanted.end(), [&](const Wanted& x) { return x.secret == variable.secret; });
    child_variables.push_back({variable.name, w->value->view()});
  }
  auto environment = child_environment(platform::own_environment(), child_variables);
  if (!environment) return fail(environment.error());
  ChildRun child{request.program, request.args, std::move(*environment), {}, request.masking};
  for (Wanted& w : wanted) child.values.push_back(MaskedValue{w.secret, std::move(*w.value)});
  return run_child(std::move(child));
}

}  // namespace

std::vector<std::string> secrets_named(const RunRequest& request) {
  std::vector<std::string> names;
  for (const Wanted& w : secrets_of(variables_wanted(request))) names.push_back(w.secret);
  return names;
}

int run_with_values(const RunRequest& request, std::vector<vault::SecretText> values) {
  const auto variables = variables_wanted(request);
  std::vector<Wanted> wanted = secrets_of(variables);
  if (values.size() != wanted.size()) return fail("run: a value is missing");
  for (std::size_t i = 0; i < wanted.size(); ++i) wanted[i].value = std::move(values[i]);
  return start_with_values(request, variables, wanted);
}

int run_with_secrets(const std::string& vault_path, const RunRequest& request) {
  const auto variables = variables_wanted(request);
  std::vector<Wanted> wanted = secrets_of(variables);
  if (!wanted.empty()) {
    auto source = pipeline::open_secret_source(vault_path);
    if (!source) return fail(source.error());
    if (!policy::agent_name_is_set()) {
      print_error_line("warning: KESTRUNE_AGENT_NAME is not set; the requests go out as \"" +
                       policy::resolve_agent_name() + "\"");
    }
    for (Wanted& w : wanted) {
      w.command = text::shown_command_line(request.program, request.args);
      if (!decide(**source, vault_path, w)) return kExitError;
    }
    const bool all_granted =
        std::all_of(wanted.begin(), wanted.end(), [](const Wanted& w) { return w.value.has_value(); });
    // Waiting helps only when every refusal is a request the human can still answer.
    const bool only_waiting =
        std::all_of(wanted.begin(), wanted.end(), [](const Wanted& w) { return w.value || !w.request_id.empty(); });
    if (!all_granted && (!request.wait_seconds || !only_waiting)) return report_refusals(wanted);
    if (!all_granted) {
      // Caught before the wait is announced: a Ctrl+C answering the announcement ends the wait as the
      // person means it (recorded, status 130), never the process half way.
      platform::catch_stop_signals();
      print_error_line("waiting for approval of " + waiting_ids(wanted) + " (answer with: kestrune-mcp watch)");
      switch (wait_for_answers(**source, vault_path, wanted, *request.wait_seconds)) {
        case WaitResult::kDecided: break;
        case WaitResult::kFailed: return kExitError;
        case WaitResult::kStopped: return kExitInterrupted;  // the requests stay queued for the human
        case WaitResult::kTimedOut:
          for (Wanted& w : wanted) {
            if (!w.request_id.empty())
              w.refusal =
                  "no answer to request " + w.request_id + " within " + std::to_string(*request.wait_seconds) + "s";
          }
          return report_refusals(wanted);
      }
      if (!std::all_of(wanted.begin(), wanted.end(), [](const Wanted& w) { return w.value.has_value(); })) {
        return report_refusals(wanted);
      }
    }
  }

  return start_with_values(request, variables, wanted);
}

}  // namespace kestrune::cli

namespace kestrune::cli {
namespace {

// The lines of an env file, or nothing after printing "error: {file} line {n}: {problem}" for
// every malformed line (as import does) or the file's read error.
std::optional<std::vector<vault::DotenvEntry>> read_env_file(const std::string& file) {
  auto read = platform::read_text_file(file);
  if (!read) {
    print_error_line("error: read " + displayed(file) + ": " + read.error());
    return std::nullopt;
  }
  const vault::SecretText text = vault::SecretText::take(*read);
  auto entries = vault::parse_dotenv(text.view());
  std::vector<vault::DotenvError> problems;
  if (entries) {
    for (const vault::DotenvEntry& entry : *entries) {
      if (entry.value.view() == kReferencePrefix) problems.push_back({entry.line, std::string(kNoSecretNamedText)});
    }
    if (problems.empty()) return std::move(*entries);
  } else {
    problems = std::move(entries.error());
  }
  for (const vault::DotenvError& problem : problems) {
    print_error_line("error: " + displayed(file) + " line " + std::to_string(problem.line) + ": " + problem.message);
  }
  return std::nullopt;
}

}  // namespace

int run_run(const Invocation& invocation) {
  if (auto refused = refuse_long_agent_name()) return *refused;
  auto request = run_request_of(invocation);
  if (!request) return request.error();
  return run_with_secrets(invocation.vault_path, *request);
}

std::expected<RunRequest, int> run_request_of(const Invocation& invocation) {
  const ParsedArguments& arguments = invocation.arguments;
  RunRequest request;
  for (const std::string& setting : arguments.values("--env")) {
    const std::size_t equals = setting.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == setting.size()) {
      return std::unexpected(usage_error("run", "option --env takes VAR=SECRET, not " + setting));
    }
    request.env.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
  }
  if (auto file = arguments.value("--env-file")) {
    auto read = read_env_file(*file);
    if (!read) return std::unexpected(kExitError);
    request.env_file = std::move(*read);
  }
  if (arguments.has("--wait")) {
    request.wait_seconds = kDefaultWaitSeconds;
    if (auto given = arguments.value("--wait")) {
      request.wait_seconds = parse_unsigned(*given);
      if (!request.wait_seconds) {
        return std::unexpected(usage_error("run", "option --wait takes a number of seconds, not " + *given));
      }
    }
  }
  request.masking = !arguments.has("--no-masking");
  if (!arguments.rest || arguments.rest->empty()) {
    return std::unexpected(usage_error("run", "a program to run is needed after --"));
  }
  request.program = arguments.rest->front();
  request.args.assign(arguments.rest->begin() + 1, arguments.rest->end());
  return request;
}

}  // namespace kestrune::cli
