// The system's credential store, which keeps a vault's agent key so that no configuration file has
// to: the Secret Service on Linux (through libsecret, loaded when first needed, so that a program
// runs where it is absent), Credential Manager on Windows. One entry per vault, named by the
// vault's absolute path (the caller makes it absolute).
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/memory.hpp"

namespace kestrune::platform {

// How the store is named to the person: "the Secret Service", "Windows Credential Manager".
std::string_view credential_store_name();

// The key stored for the vault, or nothing when the store holds none. The error says why no store
// answered (no session bus, no Secret Service, a keyring that stays locked, libsecret absent).
std::expected<std::optional<WipedText>, std::string> load_stored_key(const std::string& vault_path);

// Stores `key` for the vault, replacing an entry there was.
std::expected<void, std::string> store_key(const std::string& vault_path, std::string_view key);

// Removes the vault's entry: true when there was one.
std::expected<bool, std::string> forget_stored_key(const std::string& vault_path);

}  // namespace kestrune::platform
