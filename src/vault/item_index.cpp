#include "vault/item_index.hpp"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>
#include <unordered_map>

#include "text/utf8.hpp"
#include "vault/items.hpp"

namespace kestrune::vault {
namespace {

bool has_text(std::string_view text) { return !text::trim_white_space(text).empty(); }

// The summary of one item, or nothing for one decrypt_item refuses (the same steps, the same
// refusals): its payload's members read by position when they are plain, without a copy of the
// password; the payload wiped after.
std::optional<ItemSummary> summary_of(const SecretKey& data_key, const EncryptedItem& encrypted) {
  auto payload = open_item_payload(data_key, encrypted);
  if (!payload) return std::nullopt;
  std::optional<ItemSummary> summary;
  if (const auto fields = plain_item_fields(*payload)) {
    if (fields->id == encrypted.id) {
      summary = ItemSummary{std::string(fields->title), fields->agent_allow, has_text(fields->url),
                            has_text(fields->notes), std::string(fields->id)};
    }
  } else if (auto item = item_from_json(*payload); item && item->id == encrypted.id) {
    summary = ItemSummary{std::move(item->title), item->agent_allow, has_text(item->url), has_text(item->notes),
                          std::move(item->id)};
  }
  wipe_string(*payload);
  return summary;
}

// Calls `work(i)` for every i below `count`, `block` of them at a time, spread over the machine's
// cores when there are enough blocks to be worth a thread: a large vault's titles are indexed in the
// time of its share of each core.
void for_each_on_all_cores(std::size_t count, const std::function<void(std::size_t)>& work, std::size_t block = 256) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min(cores, (count + block - 1) / block);
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t start; (start = next.fetch_add(block)) < count;) {
      for (std::size_t i = start; i < std::min(count, start + block); ++i) work(i);
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(run);
  run();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

ItemIndex ItemIndex::build(const UnlockedVault& unlocked) {
  // for_each_readable_item's rules: a repeated id stands for the first item with that id, whose
  // summary it takes; an item that does not decrypt has none.
  const std::vector<EncryptedItem>& items = unlocked.vault.items;
  std::vector<std::size_t> source(items.size());
  bool repeats = false;
  {
    std::unordered_map<std::string_view, std::size_t> first_with_id;
    first_with_id.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      source[i] = first_with_id.try_emplace(items[i].id, i).first->second;
      repeats |= source[i] != i;
    }
  }
  std::vector<std::optional<ItemSummary>> summaries(items.size());
  for_each_on_all_cores(items.size(), [&](std::size_t i) {
    if (source[i] == i) summaries[i] = summary_of(unlocked.data_key, items[i]);
  });
  ItemIndex index;
  index.summaries_.reserve(items.size());
  index.first_by_title_.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::optional<ItemSummary>& summary = summaries[source[i]];
    if (!summary) continue;
    // A summary a later position may stand for again is copied; the rest are moved.
    index.add(repeats ? ItemSummary(*summary) : std::move(*summary), source[i]);
  }
  index.order_titles();
  return index;
}

void ItemIndex::order_titles() {
  title_order_.resize(summaries_.size());
  std::iota(title_order_.begin(), title_order_.end(), 0u);
  const auto by_title = [this](std::uint32_t a, std::uint32_t b) { return summaries_[a].title < summaries_[b].title; };
  // Runs sorted on every core, then merged in pairs, every pair of a round on a core of its own;
  // the sort and the merges are stable, so equal titles keep their file order.
  constexpr std::size_t kRun = 4096;
  std::vector<std::size_t> bounds;
  for (std::size_t at = 0; at < title_order_.size(); at += kRun) bounds.push_back(at);
  bounds.push_back(title_order_.size());
  const auto at = [this](std::size_t offset) { return title_order_.begin() + static_cast<std::ptrdiff_t>(offset); };
  for_each_on_all_cores(
      bounds.size() - 1, [&](std::size_t run) { std::stable_sort(at(bounds[run]), at(bounds[run + 1]), by_title); }, 1);
  for (std::size_t width = 1; width + 1 < bounds.size(); width *= 2) {
    for_each_on_all_cores((bounds.size() - 1 + 2 * width - 1) / (2 * width),
                          [&](std::size_t pair) {
                            const std::size_t first = pair * 2 * width;
                            const std::size_t middle = std::min(first + width, bounds.size() - 1);
                            const std::size_t last = std::min(first + 2 * width, bounds.size() - 1);
                            std::inplace_merge(at(bounds[first]), at(bounds[middle]), at(bounds[last]), by_title);
                          },
                          1);
  }
}

ItemIndex ItemIndex::from_summaries(std::vector<ItemSummary> summaries) {
  ItemIndex index;
  index.summaries_.reserve(summaries.size());
  for (ItemSummary& summary : summaries) index.add(std::move(summary), std::nullopt);
  index.order_titles();
  return index;
}

void ItemIndex::add(ItemSummary summary, std::optional<std::size_t> source) {
  first_by_title_.try_emplace(summary.title, First{summaries_.size(), source});
  summaries_.push_back(std::move(summary));
}

std::optional<Item> ItemIndex::find(const UnlockedVault& unlocked, std::string_view title) const {
  const auto it = first_by_title_.find(std::string(title));
  if (it == first_by_title_.end() || !it->second.source) return std::nullopt;
  auto item = decrypt_item(unlocked.data_key, unlocked.vault.items[*it->second.source]);
  if (!item) return std::nullopt;
  return std::move(*item);
}

const ItemSummary* ItemIndex::first_titled(std::string_view title) const {
  const auto it = first_by_title_.find(std::string(title));
  return it == first_by_title_.end() ? nullptr : &summaries_[it->second.summary];
}

}  // namespace kestrune::vault
