#include "pipeline/sealed_source.hpp"

#include <variant>

#include "pipeline/item_rules.hpp"
#include "platform/clock.hpp"
#include "policy/grants.hpp"
#include "vault/agent_key_file.hpp"
#include "vault/catalogue.hpp"
#include "vault/unlock.hpp"

namespace kestrune::pipeline {

std::expected<std::unique_ptr<SealedSource>, std::string> SealedSource::serve(std::string vault_path,
                                                                              const FilesSeen& seen,
                                                                              vault::AgentKeyPair key_pair) {
  std::unique_ptr<SealedSource> source(new SealedSource(std::move(vault_path), std::move(key_pair)));
  Snapshot& snapshot = source->current_;
  snapshot.agent_key_file = seen.agent_key_file;
  snapshot.sealed_values_file = seen.sealed_values_file;
  snapshot.agent_key_text = seen.agent_key_text;
  if (auto loaded = load(source->vault_path_, source->key_pair_, snapshot); !loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  return source;
}

std::expected<void, std::string> SealedSource::load(const std::string& vault_path, const vault::AgentKeyPair& key_pair,
                                                    Snapshot& into) {
  auto sealed = vault::read_sealed_values(vault_path);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  std::vector<vault::ItemSummary> summaries;
  if (!sealed->catalogue_b64.empty()) {
    auto opened = vault::open_catalogue(key_pair, *sealed);
    if (!opened) return std::unexpected(opened.error().text());
    summaries = std::move(*opened);
  }
  into.sealed = std::move(*sealed);
  into.index = vault::ItemIndex::from_summaries(std::move(summaries));
  return {};
}

std::expected<void, std::string> SealedSource::refresh() {
  const auto agent_key_file = platform::file_identity(vault::agent_key_path(vault_path_));
  const auto sealed_values_file = platform::file_identity(vault::sealed_values_path(vault_path_));
  if (agent_key_file == current_.agent_key_file && sealed_values_file == current_.sealed_values_file) {
    if (broken_) return std::unexpected(*broken_);
    return {};
  }
  // Kept as the last look whatever comes of it, so a broken state is looked at again only after a
  // further change.
  const auto fail = [&](std::string why) -> std::expected<void, std::string> {
    current_.agent_key_file = agent_key_file;
    current_.sealed_values_file = sealed_values_file;
    broken_ = std::move(why);
    return std::unexpected(*broken_);
  };

  Snapshot next;
  next.agent_key_file = agent_key_file;
  next.sealed_values_file = sealed_values_file;
  next.agent_key_text = read_agent_key_text(vault_path_);
  std::optional<vault::AgentKeyPair> new_pair;
  if (next.agent_key_text != current_.agent_key_text) {
    // A new agent key file: derived again as a fresh server would, and held only if it is still
    // this agent key's sealed file.
    auto key = vault::unlock_key_with_agent_key(vault_path_);
    if (!key || !std::holds_alternative<vault::AgentKeyPair>(*key)) return fail(std::string(kVaultNoLongerOpensText));
    new_pair = std::move(std::get<vault::AgentKeyPair>(*key));
  }
  if (auto loaded = load(vault_path_, new_pair ? *new_pair : key_pair_, next); !loaded)
    return fail(std::move(loaded.error()));
  if (new_pair) key_pair_ = std::move(*new_pair);
  current_ = std::move(next);
  broken_.reset();
  return {};
}

std::expected<std::vector<std::string>, std::string> SealedSource::shared_names(const policy::PolicySnapshot& policy) {
  return shared_names_in(current_.index, policy);
}

std::vector<std::string> SealedSource::run_only_names(const policy::PolicySnapshot& policy) {
  return run_only_names_in(current_.index, policy);
}

Standing SealedSource::standing(const policy::PolicySnapshot& policy, const std::string& name) {
  return standing_in(current_.index, policy, name);
}

const vault::ItemSummary* SealedSource::find(const std::string& name) const {
  return current_.index.first_titled(name);
}

const vault::SealedValue* SealedSource::entry_for(const std::string& agent, const std::string& name,
                                                  const std::string& item_id, Basis basis,
                                                  std::optional<policy::Grant>& grant) const {
  if (basis == Basis::kAutoAllowed) return vault::find_standing_value(current_.sealed, name, item_id);
  // Each live grant of the pair, in the order grants are used, names by its end the one value
  // sealed for it.
  const auto live = policy::grants_in_use_order(policy::load_grants(vault_path_), name, agent, platform::unix_now());
  for (const policy::Grant& g : live) {
    if (const auto* entry = vault::find_grant_value(current_.sealed, agent, name, item_id, g.expires_at)) {
      grant = g;
      return entry;
    }
  }
  return nullptr;
}

Release SealedSource::release(const std::string& agent, const std::string& name, Basis basis) {
  const vault::ItemSummary* item = find(name);
  if (item == nullptr) return {};
  std::optional<policy::Grant> grant;
  const vault::SealedValue* entry = entry_for(agent, name, item->id, basis, grant);
  if (entry == nullptr) return {};
  // An entry that does not open as its own (damaged, or relabelled by hand) is no value either.
  auto value = vault::open_value(key_pair_, *entry);
  if (!value) return {};
  return {Release::Kind::kValue, std::move(*value), {}, std::move(grant), entry->uses == 1};
}

}  // namespace kestrune::pipeline
