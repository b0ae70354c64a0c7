// Keeping what is sealed for a sealed agent key in step with the vault. The agent's tools read
// names and values only from the sealed-values file, so every change of the vault that touches
// titles, sharing or values is followed, under the folder's lock, by the catalogue sealed again and
// the values that no longer hold dropped. Without a sealed agent key beside the vault nothing is done.
//
// A value is sealed here only for an item the owner names in this very command: the sealed-values
// file and the configuration can be written by anything running as the owner (an agent with a
// shell), so nothing read from them ever decides that a value is sealed.
#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "keeper/owner_vault.hpp"
#include "vault/sealed_box.hpp"
#include "vault/secret_bytes.hpp"

namespace kestrune::keeper {

// What one command changed.
struct SealedUpkeep {
  // Items whose value changed: every value sealed from the old value goes, and the owner is told
  // which standing values went with them.
  std::vector<std::string> changed_items;
  // Items removed or unshared: every value sealed from them goes.
  std::vector<std::string> ended_items;
  // The title whose value is sealed as a standing value (share --auto-allow).
  std::optional<std::string> standing_title;
  // Items now shared with the listed agents alone (share --agent): the grants' values of every other
  // agent go.
  std::vector<std::pair<std::string, std::vector<std::string>>> limited_items;
};

// The titles whose standing values were dropped, which "share --auto-allow" seals again.
using DroppedStanding = std::vector<std::string>;

// Under the lock: the vault as it is now, opened with `data_key`, gives the new catalogue; then the
// upkeep. Errors: the agent key file's, the vault's, the sealed-values file's read and write texts.
std::expected<DroppedStanding, std::string> keep_sealed_in_step(const std::string& vault_path,
                                                                const vault::SecretKey& data_key,
                                                                const SealedUpkeep& upkeep);

// The catalogue of `vault` sealed to `key_pair`'s public key (catalogue_b64). Linear in the items,
// each decrypted: made before the lock is taken, on the vault as read, and again under it only
// when the vault changed meanwhile. Errors: a catalogue that cannot be sealed.
std::expected<std::string, std::string> seal_new_catalogue(const OwnerVault& vault,
                                                           const vault::AgentKeyPair& key_pair);

// A new agent key. Under the lock, and reading only: what becomes of the sealed-values file. For a
// sealed key `catalogue_b64` is its new catalogue (seal_new_catalogue): every value sealed to the
// old key goes and the catalogue is replaced. For a full-access key (none) every value and the
// catalogue go. Also how many live grants lost their value and the standing values dropped.
// Errors: the sealed-values file's read texts.
struct NewKeyUpkeep {
  std::size_t live_grants_lost = 0;
  DroppedStanding standing;
  std::optional<FileWrite> sealed_values;  // nothing: the file stays as it is
};
std::expected<NewKeyUpkeep, std::string> prepare_for_new_agent_key(const std::string& vault_path,
                                                                   const std::string* catalogue_b64);

// What the owner is told about dropped standing values; empty when there are none.
std::string dropped_standing_note(const DroppedStanding& dropped);

// keep_sealed_in_step once a command's change of the vault is written: its note, or its error
// (the vault changed, what is sealed did not). Returns the exit status.
int seal_after_change(const std::string& vault_path, const vault::SecretKey& data_key, const SealedUpkeep& upkeep);

}  // namespace kestrune::keeper
