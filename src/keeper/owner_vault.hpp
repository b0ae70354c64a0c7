// The vault as its owner opens it: with the master password only (an agent key never opens it
// here), read afresh, and changed under the lock of the vault's folder in one atomic replacement.
#pragma once
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "vault/secret_bytes.hpp"
#include "vault/vault_document.hpp"

namespace kestrune::keeper {

inline constexpr std::string_view kWrongPasswordText = "wrong master password";

struct OwnerVault {
  vault::VaultDocument document;
  vault::SecretKey data_key;
};

// "no vault at {path} (create one with: kestrune-vault create --vault {path})" when there is no
// file; "read vault: ..." and "parse vault: ..." as the server reports them; kWrongPasswordText
// when the password does not unwrap the data key.
std::expected<OwnerVault, std::string> open_owner_vault(const std::string& vault_path, const vault::SecretText& password);

using VaultChange = std::function<std::expected<void, std::string>(OwnerVault&)>;

// Takes the folder's lock, opens the vault afresh under it, applies `change` and, when the change
// succeeds, replaces the file atomically. A failing change writes nothing.
std::expected<void, std::string> change_vault(const std::string& vault_path, const vault::SecretText& password,
                                              const VaultChange& change);

// Writes a companion or vault file whole, atomically: "write {path}: {system text}".
std::expected<void, std::string> write_whole(const std::string& path, std::string_view text);

}  // namespace kestrune::keeper
