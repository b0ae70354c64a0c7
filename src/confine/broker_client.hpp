// Inside a room: "run" asking the broker outside, over KESTRUNE_BROKER, as an MCP client. Its
// session is announced as run's, so the broker decides each secret as "run" outside would: waited
// for and recorded outside (tool run, a wait's end run_wait), the value for the program run
// starts, a secret shared for run only included.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_socket.hpp"
#include "vault/secret_bytes.hpp"

namespace kestrune::confine {

// The line "run" sends first on its connection, before its MCP session: the broker then decides
// that session's get_secret calls as run's references, not as the agent's own calls.
inline constexpr std::string_view kRunSessionLine = "kestrune-mcp run";

// The broker's answer to one get_secret call.
struct BrokerAnswer {
  bool answered = false;                   // false: the call was still waiting when the asking ended
  std::optional<vault::SecretText> value;  // granted
  std::string refusal;                     // the message otherwise
  std::string request_id;                  // a request for the human that waits
};

// "cannot reach the broker at {path}: {reason}"
std::string broker_unreachable_text(const std::string& path, const std::string& reason);

// Announces the session as run's on `connection` and initializes it in a revision whose refusals
// name their outcome and request as data (nothing is read out of a message). Fails when the
// broker goes away before it answers.
std::expected<void, std::string> start_run_session(platform::LocalConnection& connection);

// Asks for every name at once on `connection`, each a get_secret call that waits up to
// `wait_seconds` (0: an answer at once) for the person's answer to its request, and returns the
// answers in the order of `names`: once every call is answered, or as soon as one is refused
// outright (not granted, and no request waits), since then none is of use. `all_waiting` is told
// once, with their names, when every call not yet answered waits for the person. Fails when the broker goes away
// before that, or answers what no call asked.
std::expected<std::vector<BrokerAnswer>, std::string> ask_broker(
    platform::LocalConnection& connection, const std::vector<std::string>& names, std::uint64_t wait_seconds,
    const std::function<void(const std::vector<std::string>&)>& all_waiting = {});

}  // namespace kestrune::confine
