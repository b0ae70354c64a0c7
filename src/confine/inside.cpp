#include "confine/inside.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

#include "cli/command.hpp"
#include "cli/output.hpp"
#include "cli/run_command.hpp"
#include "confine/broker_client.hpp"
#include "confine/commands.hpp"
#include "mcp/loop.hpp"
#include "platform/console.hpp"
#include "platform/local_socket.hpp"
#include "platform/memory.hpp"
#include "policy/confined_session.hpp"

namespace kestrune::confine {
namespace {

using cli::displayed;
using cli::print_error_line;

// The words that work inside a room as they work anywhere: nothing of theirs needs the vault.
constexpr std::array<std::string_view, 5> kWordsAsAnywhere = {"--help", "-h", "--version", "init-test", "doctor"};

std::string broker_path;  // for run_through_broker, which a command table's handler cannot be given

// "error: {SECRET}: {text}" for each secret refused; returns kExitError. A call still waiting when
// another was refused is left out: its request stays queued for the person.
int report_refusals(const std::vector<std::string>& names, const std::vector<BrokerAnswer>& answers) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (answers[i].answered && !answers[i].value) {
      print_error_line("error: " + displayed(names[i]) + ": " + displayed(answers[i].refusal));
    }
  }
  return cli::kExitError;
}

bool all_granted(const std::vector<BrokerAnswer>& answers) {
  return std::all_of(answers.begin(), answers.end(), [](const BrokerAnswer& a) { return a.value.has_value(); });
}

// "run" inside: each secret is a call of the session's agent that the broker decides as run
// outside would, so it is decided, waited for and recorded outside; only the values come in. With
// --wait each call waits for the person in the broker from the start, as one call, so that the
// daily limit counts it once, as it counts run's outside.
int run_through_broker(const cli::Invocation& invocation) {
  auto request = cli::run_request_of(invocation);
  if (!request) return request.error();
  const std::vector<std::string> names = cli::secrets_named(*request);
  if (names.empty()) return cli::run_with_values(*request, {});
  auto connection = platform::connect_local(broker_path);
  if (!connection) return cli::fail(broker_unreachable_text(broker_path, connection.error()));
  if (auto started = start_run_session(*connection); !started) return cli::fail(started.error());

  const std::uint64_t wait = request->wait_seconds.value_or(0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
  bool announced = false;
  const auto announce = [&](const std::vector<std::string>& waiting) {
    if (announced) return;
    announced = true;
    std::string secrets;
    for (const std::string& name : waiting) secrets += (secrets.empty() ? "" : ", ") + displayed(name);
    print_error_line("waiting for approval of " + secrets +
                     " (answer outside the room, with: kestrune-mcp watch or the approver)");
  };
  std::vector<BrokerAnswer> answers(names.size());
  std::vector<std::size_t> asked(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) asked[i] = i;
  // One round as a rule; another only for calls a round could not keep waiting (a call waits at
  // most 600 s, and a server keeps at most 16 waiting).
  while (!asked.empty()) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now()).count();
    std::vector<std::string> round;
    for (const std::size_t i : asked) round.push_back(names[i]);
    auto got =
        ask_broker(*connection, round, left > 0 ? std::min<std::uint64_t>(left, mcp::kMaxWaitSeconds) : 0, announce);
    if (!got) return cli::fail(got.error());
    for (std::size_t k = 0; k < asked.size(); ++k) answers[asked[k]] = std::move((*got)[k]);
    std::vector<std::size_t> again;
    for (const std::size_t i : asked) {
      const BrokerAnswer& a = answers[i];
      if (!a.answered || a.value) continue;
      if (a.request_id.empty()) return report_refusals(names, answers);
      again.push_back(i);
    }
    if (again.empty()) break;
    if (wait == 0) return report_refusals(names, answers);
    if (std::chrono::steady_clock::now() + std::chrono::seconds(1) >= deadline) {
      for (const std::size_t i : again) {
        answers[i].refusal = "no answer to request " + answers[i].request_id + " within " + std::to_string(wait) + "s";
      }
      return report_refusals(names, answers);
    }
    asked = std::move(again);
  }
  if (!all_granted(answers)) return report_refusals(names, answers);
  std::vector<vault::SecretText> values;
  for (BrokerAnswer& a : answers) values.push_back(std::move(*a.value));
  return cli::run_with_values(*request, std::move(values));
}

}  // namespace

std::optional<int> run_inside(std::span<const std::string> args, const std::string& broker) {
  if (args.empty()) return relay_to_broker(broker);
  const std::string& word = args.front();
  if (std::find(kWordsAsAnywhere.begin(), kWordsAsAnywhere.end(), word) != kWordsAsAnywhere.end()) return std::nullopt;
  if (word == "run") {
    broker_path = broker;
    return cli::run_command(*cli::find_command(word), args.subspan(1), run_through_broker);
  }
  // Every other word works on the vault, its files or the approver, which live outside.
  if (cli::find_command(word) != nullptr || find_command(word) != nullptr) return cli::fail(policy::kNotInsideText);
  return relay_to_broker(broker);  // the server's form, as a host starts it
}

int relay_to_broker(const std::string& broker) {
  auto connected = platform::connect_local(broker);
  if (!connected) return cli::fail(broker_unreachable_text(broker, connected.error()));
  // Shared with the input's thread, which may outlive this function until the process ends.
  const auto connection = std::make_shared<platform::LocalConnection>(std::move(*connected));
  // Standard input to the broker on a thread of its own; its end is passed on as the end of writing,
  // so the broker ends the session once it has answered.
  std::thread input([connection] {
    char chunk[65536];
    for (;;) {
      const std::optional<std::size_t> read = platform::read_standard_input(chunk);
      if (!read || *read == 0 || !connection->write_all(std::string_view(chunk, *read))) break;
    }
    connection->end_writing();
  });
  char chunk[65536];
  for (;;) {
    const std::optional<std::size_t> read = connection->read(chunk);
    if (!read || *read == 0) break;
    const bool written = platform::write_standard_output(std::string_view(chunk, *read));
    platform::wipe(chunk, *read);  // an answer may carry a value
    if (!written) break;
  }
  // The host may keep its end open while the broker has gone: the thread is not waited for.
  input.detach();
  return cli::kExitOk;
}

}  // namespace kestrune::confine
