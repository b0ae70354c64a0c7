#include "vault/item_index.hpp"

#include "platform/text.hpp"
#include "vault/items.hpp"

namespace kestrune::vault {

ItemIndex ItemIndex::build(const UnlockedVault& unlocked) {
  ItemIndex index;
  for_each_readable_item(unlocked, [&index](std::size_t source, Item&& item) {
    index.first_source_by_title_.try_emplace(item.title, source);
    index.first_summary_by_title_.try_emplace(item.title, index.summaries_.size());
    index.summaries_.push_back({std::move(item.title), item.agent_allow, !platform::trim_white_space(item.url).empty(),
                                !platform::trim_white_space(item.notes).empty()});
    return true;
  });
  return index;
}

std::optional<Item> ItemIndex::find(const UnlockedVault& unlocked, std::string_view title) const {
  const auto it = first_source_by_title_.find(std::string(title));
  if (it == first_source_by_title_.end()) return std::nullopt;
  auto item = decrypt_item(unlocked.data_key, unlocked.vault.items[it->second]);
  if (!item) return std::nullopt;
  return std::move(*item);
}

const ItemSummary* ItemIndex::summary(std::string_view title) const {
  const auto it = first_summary_by_title_.find(std::string(title));
  return it == first_summary_by_title_.end() ? nullptr : &summaries_[it->second];
}

}  // namespace kestrune::vault
