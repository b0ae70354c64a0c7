// The sealed-values file beside the vault ("agent-sealed.json"): what the human sealed for a
// sealed agent key. It holds the catalogue and the values the agent may have, each sealed to the
// agent's public key, so that nothing in it opens without the agent's secret key and the agent key
// opens nothing else.
//
//   {"catalogue_b64": "…", "values": [{"agent", "secret", "item_id", "expires_at", "sealed_b64"[, "uses"]}, …]}
//
// An entry with an agent and an expires_at is the value of one grant; agent "*" with expires_at 0
// is a standing value (a name that is always allowed). A value's plaintext is compact JSON
//   {"agent":"…","secret":"…","item_id":"…","expires_at":N,"value":"…"[,"uses":N]}
// holding the item's password alone and the entry's own fields, which are checked when it is
// opened: an entry moved to another agent, secret or item, or given a later expires_at, does not
// open. (Anyone who knows the public key can seal, so this guards against entries changed by hand
// and by mistake; it cannot stop the holder of the agent key, who can open and reseal anything
// sealed to it. What it must never do is open anything not sealed to it: nothing else is.)
//
// The file is read and written whole: a change is a read, changes in memory and a write, and the
// caller holds the folder lock (policy::lock_stores) across all three, together with the change of
// any policy file it belongs with (a grant and its value are one change).
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/error.hpp"
#include "vault/item.hpp"
#include "vault/item_index.hpp"
#include "vault/sealed_box.hpp"
#include "vault/secret_bytes.hpp"
#include "vault/unlocked_vault.hpp"

namespace kestrune::vault {

inline constexpr std::string_view kSealedValuesFileName = "agent-sealed.json";
// The agent of a standing value, which any agent may be handed.
inline constexpr std::string_view kStandingAgent = "*";

inline constexpr std::string_view kReadSealedValuesPrefix = "read sealed values: ";
inline constexpr std::string_view kParseSealedValuesPrefix = "parse sealed values: ";
inline constexpr std::string_view kWriteSealedValuesPrefix = "write sealed values: ";
// CryptoFailure messages of open_value.
inline constexpr std::string_view kSealedValueDoesNotOpen =
    "sealed value does not open (sealed to another key or damaged)";
inline constexpr std::string_view kSealedValueNotItsEntry = "sealed value belongs to another entry";

struct SealedValue {
  std::string agent;
  std::string secret;   // the name the agent asks for (the item's title)
  std::string item_id;  // the item the value was read from
  std::uint64_t expires_at = 0;
  std::string sealed_b64;
  // The hand-outs the person approved (1 for "approve --once"); 0 for any number. Bound into the
  // plaintext like expires_at: an entry whose count was taken off by hand does not open. The server
  // drops an entry with a count at the grant's last hand-out, and raising the count back takes
  // sealing the value again, which takes the item's value.
  std::uint64_t uses = 0;

  // Agent "*" and expires_at 0: a value for every agent that never expires.
  bool is_standing() const { return agent == kStandingAgent && expires_at == 0; }
  // A standing value, or a grant's value live at `now` (expires_at strictly after it).
  bool is_live(std::uint64_t now) const { return is_standing() || expires_at > now; }

  bool operator==(const SealedValue&) const = default;
};

struct SealedValues {
  std::string catalogue_b64;  // empty only before a catalogue was ever sealed (no file yet)
  std::vector<SealedValue> values;

  bool operator==(const SealedValues&) const = default;
};

// --- The file ---

// The file's path beside the vault.
std::string sealed_values_path(const std::string& vault_path);

// The file's text by the record rules. A missing file reads as empty (no catalogue, no values).
// Another user's file: the file check's text. Any other failure to read: "read sealed values:
// {file}: {system text}"; not a sealed-values file: "parse sealed values: {JSON reader text}".
std::expected<SealedValues, std::string> read_sealed_values(const std::string& vault_path);

std::expected<SealedValues, std::string> parse_sealed_values(std::string_view text);
// Pretty JSON, two spaces, keys in declared order, no line break after the closing brace.
std::string sealed_values_to_text(const SealedValues& sealed);

// Drops the entries past their time at the current time (drop_expired), then replaces the file in
// one atomic write, owner-only. "write sealed values: {file}: {system text}".
std::expected<void, std::string> write_sealed_values(const std::string& vault_path, SealedValues sealed);

// --- Changes (the human's side: the vault is unlocked, the agent's public key read from its file) ---

// Seals the summaries of every item of `unlocked` as the new catalogue (catalogue.hpp).
std::expected<void, VaultError> replace_catalogue(SealedValues& sealed, const PublicKey& recipient,
                                                  const UnlockedVault& unlocked);

// Seals `item`'s password as the value of a grant of the item's title to `agent` until
// `expires_at` (for `uses` hand-outs, 0 for any number), replacing an entry of the same agent,
// secret and expires_at.
std::expected<void, VaultError> add_grant_value(SealedValues& sealed, const PublicKey& recipient, const Item& item,
                                                std::string_view agent, std::uint64_t expires_at,
                                                std::uint64_t uses = 0);

// The value of the grant of `secret` to `agent` ending at `expires_at`, when it has a count of
// hand-outs (its last was made). Returns how many entries it dropped.
std::size_t drop_counted_grant_value(SealedValues& sealed, std::string_view secret, std::string_view agent,
                                     std::uint64_t expires_at);

// Seals `item`'s password as the standing value of its title, replacing the title's standing value.
std::expected<void, VaultError> put_standing_value(SealedValues& sealed, const PublicKey& recipient, const Item& item);

// Each returns how many entries it dropped.
// Every value read from the item (a changed or removed item): grants' and standing alike.
std::size_t drop_item_values(SealedValues& sealed, std::string_view item_id);
// The grants' values of `secret`, of `agent` only when given (a revoke). Standing values stay.
std::size_t drop_grant_values(SealedValues& sealed, std::string_view secret, std::optional<std::string_view> agent);
// The grants' values read from the item for agents other than `agents` (the item is now shared with
// those alone). Standing values stay: the server hands them out only to the agents of the list.
std::size_t drop_other_agents_values(SealedValues& sealed, std::string_view item_id,
                                     const std::vector<std::string>& agents);
// The standing value of `secret` (the name is no longer always allowed).
std::size_t drop_standing_value(SealedValues& sealed, std::string_view secret);
// The grants' values past their time at `now`; standing values never are.
std::size_t drop_expired(SealedValues& sealed, std::uint64_t now);

// Every entry that `key_pair` does not open as its own (a new agent key: everything sealed to the
// old one). Returns how many of the dropped entries were grants' values live at `now`, the grants
// that lost their value. Opens each entry once; nothing opened is kept.
std::size_t drop_values_not_sealed_to(SealedValues& sealed, const AgentKeyPair& key_pair, std::uint64_t now);

// --- Reading (the agent's side, with the key pair of a sealed agent key) ---

// Opens the catalogue; ItemIndex::from_summaries of it answers as the vault's own index.
std::expected<std::vector<ItemSummary>, VaultError> open_catalogue(const AgentKeyPair& key_pair,
                                                                   const SealedValues& sealed);

// The value of the grant of `secret` to `agent` that expires at `expires_at`, read from `item_id`;
// null when none was sealed. The caller asks with a live grant of the grants file and the id the
// catalogue gives the title, so a value sealed before the title moved to another item is not used.
const SealedValue* find_grant_value(const SealedValues& sealed, std::string_view agent, std::string_view secret,
                                    std::string_view item_id, std::uint64_t expires_at);
// The standing value of `secret` read from `item_id`; null when none was sealed.
const SealedValue* find_standing_value(const SealedValues& sealed, std::string_view secret, std::string_view item_id);

// Opens one entry: the value, after its plaintext's agent, secret, item_id and expires_at were
// found equal to the entry's. Base64Failure; CryptoFailure kSealedValueDoesNotOpen (another key, a
// changed byte); JsonFailure (not a value's plaintext); CryptoFailure kSealedValueNotItsEntry.
std::expected<SecretText, VaultError> open_value(const AgentKeyPair& key_pair, const SealedValue& entry);

}  // namespace kestrune::vault
