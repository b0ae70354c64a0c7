// What requests need to know about a vault's items without decrypting them all again: each
// readable item's title and the facts the policy judges it by. Never a value: the one item a
// request hands out is decrypted when it is asked for.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vault/item.hpp"
#include "vault/unlocked_vault.hpp"

namespace kestrune::vault {

struct ItemSummary {
  std::string title;
  bool agent_allow = false;
  bool has_url = false;    // the URL is not blank
  bool has_notes = false;  // the notes are not blank
};

class ItemIndex {
 public:
  // Decrypts every item once, in file order, by the rules of for_each_readable_item.
  static ItemIndex build(const UnlockedVault& unlocked);

  // One summary per readable position, in file order (a position whose id repeats an earlier one
  // stands for that earlier item, as in for_each_readable_item).
  const std::vector<ItemSummary>& summaries() const { return summaries_; }

  // The same answer as find_item_by_title, decrypting only the item found.
  std::optional<Item> find(const UnlockedVault& unlocked, std::string_view title) const;

  // The summary of the item find() would return, or null when there is none; decrypts nothing.
  const ItemSummary* summary(std::string_view title) const;

 private:
  std::vector<ItemSummary> summaries_;
  std::unordered_map<std::string, std::size_t> first_source_by_title_;
  std::unordered_map<std::string, std::size_t> first_summary_by_title_;
};

}  // namespace kestrune::vault
