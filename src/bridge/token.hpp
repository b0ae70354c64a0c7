// The bridge token: the shared secret the desktop application leaves beside the vault.
#pragma once
#include <expected>
#include <optional>
#include <string>

namespace kestrune::bridge {

// The companion file that holds the token. The desktop application writes it; we only read it.
inline constexpr const char* kBridgeTokenFileName = "agent-bridge.token";

// The token from the file beside the vault, without surrounding white space. Nothing when the
// file is missing, unreadable, not UTF-8, or holds only white space; an error naming the file
// when another user owns it or may write it.
std::expected<std::optional<std::string>, std::string> read_bridge_token(const std::string& vault_path);

}  // namespace kestrune::bridge
