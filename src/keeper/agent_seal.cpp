#include "keeper/agent_seal.hpp"

#include <algorithm>

#include "audit/log.hpp"
#include "keeper/output.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "policy/store.hpp"
#include "vault/agent_key_file.hpp"
#include "vault/catalogue.hpp"
#include "vault/items.hpp"
#include "vault/sealed_values.hpp"
#include "vault/vault_file.hpp"

namespace kestrune::keeper {
namespace {

constexpr std::string_view kVaultChangedSealNotText =
    "the vault was changed, but what is sealed for the agent key was not (run the command again): ";

std::string no_item_text(const std::string& title) { return "no item titled " + title; }

// The titles of the standing values among `values` that `leaves` says go.
template <typename Leaves>
DroppedStanding standing_titles(const vault::SealedValues& sealed, Leaves leaves) {
  DroppedStanding titles;
  for (const vault::SealedValue& entry : sealed.values) {
    if (entry.is_standing() && leaves(entry)) titles.push_back(entry.secret);
  }
  return titles;
}

}  // namespace

std::expected<DroppedStanding, std::string> keep_sealed_in_step(const std::string& vault_path,
                                                                const vault::SecretKey& data_key,
                                                                const SealedUpkeep& upkeep) {
  const auto lock = policy::lock_stores(vault_path);
  if (lock.timed_out()) return std::unexpected(std::string(audit::kFilesLockedText));
  const auto document = vault::read_agent_key_document(vault_path);
  if (!document) return std::unexpected(document.error());
  const vault::SealedAgentKeyFile* key_file = vault::sealed_file_of(*document);
  if (key_file == nullptr) return DroppedStanding{};
  const auto recipient = vault::public_key_of(*key_file);
  if (!recipient) return std::unexpected(recipient.error());

  // The vault as written now (another change may have come in since this command read it).
  auto read = vault::read_vault_file(vault_path);
  if (!read) return std::unexpected(std::move(read.error()));
  const vault::UnlockedVault unlocked{std::move(*read), data_key.clone()};
  auto sealed = vault::read_sealed_values(vault_path);
  if (!sealed) return std::unexpected(std::move(sealed.error()));

  DroppedStanding dropped = standing_titles(*sealed, [&](const vault::SealedValue& entry) {
    return std::ranges::find(upkeep.changed_items, entry.item_id) != upkeep.changed_items.end();
  });
  for (const auto* ids : {&upkeep.changed_items, &upkeep.ended_items}) {
    for (const std::string& id : *ids) vault::drop_item_values(*sealed, id);
  }
  for (const auto& [id, agents] : upkeep.limited_items) vault::drop_other_agents_values(*sealed, id, agents);
  if (auto catalogue = vault::replace_catalogue(*sealed, *recipient, unlocked); !catalogue) {
    return std::unexpected(catalogue.error().text());
  }
  if (upkeep.standing_title) {
    const auto item = vault::find_item_by_title(unlocked, *upkeep.standing_title);
    if (!item) return std::unexpected(no_item_text(*upkeep.standing_title));
    if (auto put = vault::put_standing_value(*sealed, *recipient, *item); !put)
      return std::unexpected(put.error().text());
  }
  if (auto written = vault::write_sealed_values(vault_path, std::move(*sealed)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return dropped;
}

std::expected<std::string, std::string> seal_new_catalogue(const OwnerVault& vault,
                                                           const vault::AgentKeyPair& key_pair) {
  const vault::UnlockedVault unlocked{vault.document.vault(), vault.data_key.clone()};
  auto catalogue = vault::seal_catalogue(key_pair.public_key, unlocked);
  if (!catalogue) return std::unexpected(catalogue.error().text());
  return std::move(*catalogue);
}

std::expected<NewKeyUpkeep, std::string> prepare_for_new_agent_key(const std::string& vault_path,
                                                                   const std::string* catalogue_b64) {
  auto sealed = vault::read_sealed_values(vault_path);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  NewKeyUpkeep done;
  // Everything in the file was sealed to the old key (or by someone else): it all goes, and the
  // standing values are not sealed again, since which names stood is read from a file anything
  // running as the owner can write. The owner names them again.
  const std::uint64_t now = platform::unix_now();
  done.live_grants_lost = static_cast<std::size_t>(std::ranges::count_if(
      sealed->values, [&](const vault::SealedValue& v) { return !v.is_standing() && v.is_live(now); }));
  done.standing = standing_titles(*sealed, [](const vault::SealedValue&) { return true; });
  vault::SealedValues fresh;
  if (catalogue_b64 != nullptr) {
    fresh.catalogue_b64 = *catalogue_b64;
  } else if (!platform::path_exists(vault::sealed_values_path(vault_path))) {
    return done;  // a full-access key reads the vault itself: nothing to seal, nothing to drop
  }
  done.sealed_values = FileWrite{vault::sealed_values_path(vault_path), vault::sealed_values_to_text(fresh)};
  return done;
}

std::string dropped_standing_note(const DroppedStanding& dropped) {
  if (dropped.empty()) return {};
  std::string titles;
  for (const std::string& title : dropped) titles += (titles.empty() ? "" : ", ") + title;
  return "note: no longer handed out without asking: " + titles +
         " (kestrune-vault share <title> --auto-allow seals the value again)";
}

int seal_after_change(const std::string& vault_path, const vault::SecretKey& data_key, const SealedUpkeep& upkeep) {
  auto kept = keep_sealed_in_step(vault_path, data_key, upkeep);
  if (!kept) return fail(std::string(kVaultChangedSealNotText) + kept.error());
  if (auto dropped = dropped_standing_note(*kept); !dropped.empty()) note(dropped);
  return kExitOk;
}

}  // namespace kestrune::keeper
