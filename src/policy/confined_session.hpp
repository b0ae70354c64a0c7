// Whether this process runs inside a confined session (kestrune-mcp confine): there the vault, its
// files and the credential store are out of reach, and every decision is the broker's, outside.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::policy {

// Names the broker's socket inside the room; set by confine, for the programs the agent runs there.
inline constexpr const char* kBrokerVariable = "KESTRUNE_BROKER";
// What the person's commands (approve, deny, watch, kestrune-vault, ...) say inside a room.
inline constexpr std::string_view kNotInsideText = "this command is not available inside a confined session";

// The broker's socket when KESTRUNE_BROKER is set (and not empty), else nothing.
std::optional<std::string> broker_socket();

}  // namespace kestrune::policy
