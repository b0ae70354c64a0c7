// The encrypted log file's two halves, reading (open and decrypt) and writing (encrypt and
// replace). Every key derivation of the audit log happens behind these two functions.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::audit {

// The log text in "agents-audit.enc", or nothing when the file is missing, unreadable, not a
// blob, sealed under other key material, damaged, or its plaintext is not UTF-8.
std::optional<std::string> open_sealed_log(const std::string& vault_path);

// Seals `log_text` under a fresh salt and nonce and replaces "agents-audit.enc" whole. Fails
// with the VaultError text, or the system's text alone when the file cannot be written.
std::expected<void, std::string> seal_log(const std::string& vault_path, std::string_view log_text);

}  // namespace kestrune::audit
