#include "vault/vault_file.hpp"

#include "platform/files.hpp"

namespace kestrune::vault {

std::string read_vault_error(const std::string& vault_path, const std::string& system_text) {
  return "read vault: " + vault_path + ": " + system_text;
}

std::expected<std::string, std::string> read_vault_text(const std::string& vault_path) {
  auto text = platform::read_file(vault_path);
  if (text) return std::move(*text);
  // A file another user planted is named on its own: its text already says which and why.
  if (text.error().kind == platform::ReadFailure::Kind::kNotOurs) return std::unexpected(std::move(text.error().text));
  return std::unexpected(read_vault_error(vault_path, text.error().text));
}

std::expected<Vault, std::string> read_vault_file(const std::string& vault_path) {
  auto text = read_vault_text(vault_path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto vault = parse_vault(*text);
  if (!vault) return std::unexpected("parse vault: " + vault.error());
  return std::move(*vault);
}

std::expected<void, std::string> write_vault_file(const std::string& vault_path, const Vault& vault) {
  if (auto written = platform::write_file_atomic(vault_path, vault_to_text(vault)); !written) {
    return std::unexpected("write: " + vault_path + ": " + written.error());
  }
  return {};
}

}  // namespace kestrune::vault
