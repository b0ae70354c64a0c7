#include "keeper/owner_vault.hpp"

#include "platform/files.hpp"
#include "policy/store.hpp"
#include "vault/unlock.hpp"

namespace kestrune::keeper {

std::expected<OwnerVault, std::string> open_owner_vault(const std::string& vault_path, const vault::SecretText& password) {
  if (!platform::path_exists(vault_path)) {
    return std::unexpected("no vault at " + vault_path + " (create one with: kestrune-vault create --vault " + vault_path + ")");
  }
  auto text = platform::read_text_file(vault_path);
  if (!text) return std::unexpected("read vault: " + text.error());
  auto document = vault::VaultDocument::parse(*text);
  if (!document) return std::unexpected(std::move(document.error()));
  auto data_key = vault::unlock_with_password(document->vault(), password.view());
  if (!data_key) return std::unexpected(std::string(kWrongPasswordText));
  return OwnerVault{std::move(*document), std::move(*data_key)};
}

std::expected<void, std::string> change_vault(const std::string& vault_path, const vault::SecretText& password,
                                              const VaultChange& change) {
  const auto lock = policy::lock_stores(vault_path);
  if (lock.timed_out()) return std::unexpected(std::string(audit::kFilesLockedText));
  auto opened = open_owner_vault(vault_path, password);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (auto changed = change(*opened); !changed) return changed;
  return write_whole(vault_path, opened->document.text());
}

std::expected<void, std::string> write_whole(const std::string& path, std::string_view text) {
  if (auto written = platform::write_file_atomic(path, text); !written) {
    return std::unexpected("write " + path + ": " + written.error());
  }
  return {};
}

}  // namespace kestrune::keeper
