#include "vault/vault_file.hpp"

#include "platform/files.hpp"

namespace kestrune::vault {

std::expected<Vault, std::string> read_vault_file(const std::string& vault_path) {
  auto text = platform::read_text_file(vault_path);
  if (!text) return std::unexpected("read vault: " + text.error());
  auto vault = parse_vault(*text);
  if (!vault) return std::unexpected("parse vault: " + vault.error());
  return std::move(*vault);
}

std::expected<void, std::string> write_vault_file(const std::string& vault_path, const Vault& vault) {
  if (auto written = platform::write_file_atomic(vault_path, vault_to_text(vault)); !written) {
    return std::unexpected("write: " + written.error());
  }
  return {};
}

}  // namespace kestrune::vault
