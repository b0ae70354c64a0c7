#include "approver/vault_choice.hpp"

#include "text/display.hpp"

namespace kestrune::approver {

std::expected<std::string, std::string> approver_vault(const VaultSources& sources,
                                                       const std::function<bool(const std::string&)>& is_vault_file) {
  const auto check = [&](const std::string& path,
                         std::string_view named_by) -> std::expected<std::string, std::string> {
    if (is_vault_file(path)) return path;
    return std::unexpected(std::string(named_by) + " " + text::displayed(path) + ", and there is no vault file there.");
  };
  if (sources.argument) return check(*sources.argument, "--vault names");
  if (sources.environment) return check(*sources.environment, "KESTRUNE_VAULT names");
  if (sources.remembered) return check(*sources.remembered, "The vault chosen before is");
  return std::unexpected(
      std::string("No vault is set: KESTRUNE_VAULT is not set for your account, and no vault file was chosen before."));
}

}  // namespace kestrune::approver
