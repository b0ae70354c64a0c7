#include "bridge/token.hpp"

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace kestrune::bridge {

std::optional<std::string> read_bridge_token(const std::string& vault_path) {
  auto text = platform::read_file(platform::companion_path(vault_path, kBridgeTokenFileName), platform::kMaxCompanionFileBytes);
  if (!text) {
    // A token another user could have planted would send our requests where they choose: it is
    // not used, and the human is told which file and why.
    if (text.error().kind == platform::ReadFailure::Kind::kNotOurs) {
      platform::write_standard_error("warning: " + text.error().text + "; the bridge token is not used\n");
    }
    return std::nullopt;
  }
  std::string_view token = platform::trim_white_space(*text);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

}  // namespace kestrune::bridge
