// The audit log's key kept beside the vault ("vault.agents-audit.key"), so that a process opening
// a log that another has opened before derives nothing: the server's start and every console
// command wait for the vault's derivation alone. The log's key material is no secret (user name,
// computer name, vault path), so a copy that only the user can read guards the log as well as
// the derivation does; a copy that is damaged, another user's, or of other material is not used.
#pragma once
#include <optional>
#include <string>

#include "vault/blob.hpp"

namespace kestrune::audit {

inline constexpr const char* kSavedKeyFileName = "agents-audit.key";

// The key kept at `path` when it was derived from `material` (its salt with it). Nothing when the
// file is missing, not the user's (read_file's rules), not exactly in the form save_log_key
// writes, or its check does not hold for `material`.
std::optional<vault::PreparedBlobKey> read_saved_log_key(const std::string& path, const std::string& material);

// The key kept at `path`, by the same rules, and whether its check holds for `material`. A key
// kept for other material (the folder was moved or copied, so the vault path in it differs, or a
// user or computer name changed) is still the key its log was sealed with: it may open that log,
// which is then sealed again under `material`.
struct KeptLogKey {
  vault::PreparedBlobKey key;
  bool for_material = false;
};
std::optional<KeptLogKey> read_kept_log_key(const std::string& path, const std::string& material);

// Replaces the file at `path` (atomically, owner-only) with `key`, derived from `material`. A
// failure is let go: the key is derived again the next time.
void save_log_key(const std::string& path, const std::string& material, const vault::PreparedBlobKey& key);

}  // namespace kestrune::audit
