// Reading and writing the vault file as a whole.
#pragma once
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "vault/records.hpp"

namespace kestrune::vault {

// "read vault: {file}: {system text}", naming the file the user has to look for.
std::string read_vault_error(const std::string& vault_path, const std::string& system_text);

// The vault file's text; the read_vault_error text when it cannot be read as UTF-8 text, or the
// file check's own text ("{file} is owned by another user", ...) when it fails that check.
std::expected<std::string, std::string> read_vault_text(const std::string& vault_path);

// The read_vault_text error when the file cannot be read, "parse vault: {JSON
// reader text}" when it is not a Vault. Base64, lengths and versions are checked only when used.
// `salt_read`, when given, is told the password's salt as soon as it is read: a vault written the
// usual way has it in its first bytes, so that its key's derivation can run while the rest of a
// large file is read. A vault whose strings are all plain is read a piece at a time, never held
// whole as text (read_plain_vault); any other is read whole and parsed as before.
std::expected<Vault, std::string> read_vault_file(const std::string& vault_path,
                                                  const std::function<void(std::string_view salt_b64)>& salt_read = {});

// Replaces the file with the pretty JSON of `vault` in one atomic write (a crash leaves the old
// vault or the new one, never a torn file; a new file is owner-only). "write: {file}: {system text}".
std::expected<void, std::string> write_vault_file(const std::string& vault_path, const Vault& vault);

}  // namespace kestrune::vault
