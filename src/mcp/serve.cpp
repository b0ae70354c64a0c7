#include "mcp/serve.hpp"

#include <unistd.h>

#include "mcp/loop.hpp"

namespace kestrune::mcp {

std::expected<void, std::string> serve_mcp(const std::string& vault_path) {
  (void)vault_path;
  run_mcp_loop(STDIN_FILENO, STDOUT_FILENO, ToolHandlers{});
  return {};
}

}  // namespace kestrune::mcp
