// Serve start-up: choose the secret source once, open the vault once, run the line loop.
#pragma once
#include <expected>
#include <string>

namespace kestrune::mcp {

// Runs the MCP server on standard input and output until the input ends. Fails, before any input
// is read, only when the vault cannot be opened.
std::expected<void, std::string> serve_mcp(const std::string& vault_path);

}  // namespace kestrune::mcp
