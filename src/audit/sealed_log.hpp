// The encrypted log file: reading it (open and decrypt) and writing it (encrypt and replace), and
// the one place where the cost of their key derivations is saved:
// - a process remembers the exact bytes of the log it last read or wrote, with their records, and
//   reuses those records while the file still holds the same bytes (a log written by another
//   process differs, and is opened as usual);
// - the key for the next write, under a fresh salt, can be derived ahead of time, in the
//   background; each prepared key seals exactly one log and is wiped after use.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace kestrune::audit {

// The records in "agents-audit.enc", or nothing when the file is missing, unreadable, not a
// blob, sealed under other key material, damaged, or its plaintext is not UTF-8.
std::optional<std::vector<json::Value>> read_sealed_log(const std::string& vault_path);

// Seals the records' log text under a fresh salt and nonce and replaces "agents-audit.enc" whole.
// Fails with the VaultError text, or the system's text alone when the file cannot be written.
std::expected<void, std::string> write_sealed_log(const std::string& vault_path, const std::vector<json::Value>& records);

}  // namespace kestrune::audit
