// A new data key for the vault. The data key is what every item is encrypted under and what a
// full-access agent key file and the vault each hold wrapped, so whoever once unwrapped it (an old
// full-access key and its file, an old copy of the vault and an old password) reads every item for
// as long as it stays. Changing it re-encrypts every item and wraps the new key again: nothing added
// or changed afterwards opens with the old one. What was sealed for a sealed agent key never
// depended on it and stays as it is.
#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keeper/owner_vault.hpp"
#include "vault/keys.hpp"
#include "vault/records.hpp"
#include "vault/secret_bytes.hpp"

namespace kestrune::keeper {

inline constexpr std::string_view kKeyFileChangedText =
    "the agent key file changed while this command ran; nothing was changed (run it again)";

// Every item of `opened` encrypted again under `new_key`, its payload byte for byte, keys this
// program does not know included; `new_key` wrapped under `password_key`, which becomes the
// vault's salt and wrap; `new_key` becomes opened.data_key. An item that does not decrypt under
// the old key stops it ("item {id} does not decrypt: {text}; nothing was changed"): it would be
// lost for good under the new one. Returns how many items were encrypted again.
std::expected<std::size_t, std::string> rekey_items(OwnerVault& opened, const vault::DerivedKey& password_key,
                                                    const vault::SecretKey& new_key);

// rekey_items as a change of an OwnerSession, counting the items into `rekeyed`. `password_key`
// gives the key the vault being changed is wrapped under when the change runs (the session's own,
// or the new password's).
VaultChange rekey_change(std::function<const vault::DerivedKey&()> password_key, const vault::SecretKey& new_key,
                         std::size_t& rekeyed);

// What becomes of a full-access agent key file when the data key changes: it opens only the old
// key, so it is removed, or with keep, wrapped again for the new key. Wrapping it again needs the
// agent key's own key-encryption key, which only the agent key text gives: it is taken from
// KESTRUNE_AGENT_KEY. Without a full-access key file (none, or a sealed one) nothing happens.
class FullAccessKeyFate {
 public:
  // Before the lock: reads the agent key file; with `keep` and a full-access file, derives the
  // key of KESTRUNE_AGENT_KEY under the file's salt and checks that it unwraps `data_key`.
  static std::expected<FullAccessKeyFate, std::string> prepare(const std::string& vault_path,
                                                               const vault::SecretKey& data_key, bool keep);

  bool full_access() const { return read_.has_value(); }
  bool kept() const { return kek_.has_value(); }

  // Under the lock: the file's removal or its new text for `new_key`; none without a full-access
  // file. Fails when the file changed since prepare (the choice was made on what it held then).
  std::expected<std::vector<FileWrite>, std::string> writes_for(const vault::SecretKey& new_key) const;

  // What the owner is told: the file removed, or kept; empty without a full-access file.
  std::string outcome_text() const;

 private:
  std::string vault_path_;
  std::optional<vault::AgentKeyFile> read_;
  std::optional<vault::DerivedKey> kek_;  // the agent key's, under the file's salt
};

// What the owner is told after a rekey of `items` items.
std::string rekeyed_text(std::size_t items);

}  // namespace kestrune::keeper
