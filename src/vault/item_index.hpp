// What requests need to know about a vault's items without decrypting them all again: each
// readable item's title and the facts the policy judges it by. Never a value: the one item a
// request hands out is decrypted when it is asked for. The same summaries, sealed to the agent,
// are the catalogue of a sealed agent key (catalogue.hpp), so both kinds of key judge alike.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/item.hpp"
#include "vault/records.hpp"
#include "vault/unlocked_vault.hpp"

namespace kestrune::vault {

// The threads one build of the index works on (item_index.cpp).
class IndexWorkers;

struct ItemSummary {
  std::string title;
  bool agent_allow = false;
  bool has_url = false;    // the URL is not blank
  bool has_notes = false;  // the notes are not blank
  std::string id;          // the item's id, which sealed values are bound to
  AgentPolicy agent_policy;

  bool operator==(const ItemSummary&) const = default;
};

// What a build of the index needs of a vault's items before their key: which stored item each
// position reads (a repeated id reads its first entry). Made while the key is derived, it spares
// the build that part.
struct ItemPlan {
  std::vector<std::uint32_t> source;
  bool repeats = false;
};

class ItemIndex {
 public:
  // Decrypts every item once, in file order, by the rules of for_each_readable_item, on every core.
  static ItemIndex build(const UnlockedVault& unlocked);
  // The same with the plan made before of this very vault (the same items in the same order; a plan
  // of another number of items is made again).
  static ItemIndex build(const UnlockedVault& unlocked, ItemPlan plan);
  static ItemPlan plan(const Vault& vault);
  // An index of summaries read elsewhere (an opened catalogue), in the order build made them. It
  // has no items behind it: find() finds nothing, first_titled() answers as it would after build.
  static ItemIndex from_summaries(std::vector<ItemSummary> summaries);

  // One summary per readable position, in file order (a position whose id repeats an earlier one
  // stands for that earlier item, as in for_each_readable_item).
  const std::vector<ItemSummary>& summaries() const { return summaries_; }

  // The same answer as find_item_by_title, decrypting only the item found.
  std::optional<Item> find(const UnlockedVault& unlocked, std::string_view title) const;

  // The summary of the item find_item_by_title would find, or null.
  const ItemSummary* first_titled(std::string_view title) const;

  // Positions in summaries(), in ascending byte order of the titles (equal titles in file order):
  // sorted once, with the index, so that a list of names is not sorted again on every request.
  const std::vector<std::uint32_t>& title_order() const { return title_order_; }

 private:
  static ItemPlan plan_with(IndexWorkers& workers, const Vault& vault);
  void order_titles(IndexWorkers& workers);

  std::vector<ItemSummary> summaries_;
  // The stored item each summary was read from (none after from_summaries).
  std::vector<std::optional<std::size_t>> sources_;
  std::vector<std::uint32_t> title_order_;
};

}  // namespace kestrune::vault
