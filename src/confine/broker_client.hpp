// Inside a room: asking the broker outside, over KESTRUNE_BROKER, as the MCP client the agent
// would be. "run" there gets each secret as a get_secret call of the session's agent: decided,
// waited for and recorded outside, exactly as the server decides it.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/local_socket.hpp"
#include "vault/secret_bytes.hpp"

namespace kestrune::confine {

// The broker's answer to one get_secret call.
struct BrokerAnswer {
  std::optional<vault::SecretText> value;  // granted
  std::string refusal;                     // the message otherwise
  std::string request_id;                  // while a request for the human waits
};

// "cannot reach the broker at {path}: {reason}"
std::string broker_unreachable_text(const std::string& path, const std::string& reason);

// Asks for every name at once on `connection`, each a get_secret call with `wait_seconds` (0: an
// answer at once), and returns the answers in the order of `names`. Fails when the broker goes
// away before answering all, or answers what no call asked.
std::expected<std::vector<BrokerAnswer>, std::string> ask_broker(platform::LocalConnection& connection,
                                                                 const std::vector<std::string>& names,
                                                                 std::uint64_t wait_seconds);

}  // namespace kestrune::confine
