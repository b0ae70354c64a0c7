// Changing the items of an opened vault: finding one by title, adding one, and changing the fields
// of one inside its encrypted payload, where keys this program does not know are kept as they are.
#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/value.hpp"
#include "keeper/owner_vault.hpp"
#include "vault/secret_bytes.hpp"

namespace kestrune::keeper {

// Nothing when `title` can be an item's title; otherwise why not (empty, control or invisible
// characters: what text::displayed() escapes).
std::optional<std::string> title_problem(std::string_view title);

// The index in `items` of the first readable item with this title (the server's lookup rule).
std::optional<std::size_t> find_title(const OwnerVault& opened, std::string_view title);

// The id of the item at `index`, which what was sealed from it is known by.
std::string item_id_at(const OwnerVault& opened, std::size_t index);

// Every readable title with the index find_title gives for it, from one pass over the vault: for
// changes that look up many titles.
using TitleIndex = std::unordered_map<std::string, std::size_t>;
TitleIndex index_titles(const OwnerVault& opened);

// Fields to set; what is not given stays as it is.
struct ItemChanges {
  const vault::SecretText* value = nullptr;  // the item's `password`
  std::optional<std::string> username;
  std::optional<std::string> url;
  std::optional<std::string> notes;
  std::optional<bool> agent_allow;
  std::optional<bool> run_only;  // agent_policy.run_only
  // agent_policy.agents: set to these names, or removed (every agent) when `any_agent`.
  std::optional<std::vector<std::string>> agents;
  bool any_agent = false;
};

// Nothing when `name` can be in an item's list of agents; otherwise why not (empty, longer than an
// agent name may be, or holding what text::displayed() escapes: no agent could be told apart by it).
std::optional<std::string> agent_name_problem(std::string_view name);

// Changes the item at `index` (re-encrypted under its own id with a fresh nonce); `updated_at`
// becomes now.
std::expected<void, std::string> change_item(OwnerVault& opened, std::size_t index, const ItemChanges& changes);

// An item's payload in the object form: one in the array form (nine places) gets the keys of its
// places, the way writers write it; an object is returned as it is.
json::OrderedValue payload_object(json::OrderedValue payload);

// Stores `payload`, an item's whole payload (checked by the record rules beforehand), keys this
// program does not know included: in place of the item at `index`, under that item's id; else
// appended under the payload's own id when no entry of the vault has it, and a fresh random id
// otherwise. Its "id" becomes the id it is stored under; its other members stay as given.
std::expected<void, std::string> put_payload(OwnerVault& opened, std::optional<std::size_t> index,
                                             json::OrderedValue payload);

// Appends a new item with a fresh random id, `title` and the given fields (others empty, flags
// false unless given), `updated_at` now.
std::expected<void, std::string> add_item(OwnerVault& opened, std::string_view title, const ItemChanges& fields);

}  // namespace kestrune::keeper
