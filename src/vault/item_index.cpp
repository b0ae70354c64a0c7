#include "vault/item_index.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>

#include "platform/memory.hpp"
#include "text/utf8.hpp"
#include "vault/aead.hpp"
#include "vault/base64.hpp"
#include "vault/items.hpp"
#include "vault/labels.hpp"

namespace kestrune::vault {
namespace {

bool has_text(std::string_view text) { return !text::trim_white_space(text).empty(); }

// What one core decodes and decrypts items into, kept from one item to the next. (Not
// thread_local: the Windows build's run-time library frees such buffers of a thread that ended
// before their destructors run.)
struct SummaryBuffers {
  std::vector<std::uint8_t, platform::WipingAllocator<std::uint8_t>> ciphertext;
  std::vector<std::uint8_t, platform::WipingAllocator<std::uint8_t>> plaintext;
  std::string associated_data;
};

// The summary of one item, or nothing for one decrypt_item refuses (its steps, in its order: the
// version, the nonce and ciphertext decoded, the nonce's length, the authentication, the payload,
// the inner id): the payload's members read by position when they are plain, without a copy of
// the password, into the core's own buffers, with what a payload left in them wiped as soon as it
// is read.
std::optional<ItemSummary> summary_of(const SecretKey& data_key, const EncryptedItem& encrypted,
                                      SummaryBuffers& buffers) {
  if (encrypted.version != kItemVersion) return std::nullopt;
  auto& [ciphertext, plaintext, associated_data] = buffers;
  // The table decoder takes exactly the texts base64_decode takes; a nonce text too long for
  // these bytes decodes to more than a nonce, which decrypt_item refuses too.
  std::array<std::uint8_t, kNonceSize + 2> nonce_bytes{};
  const auto nonce_size = base64_decode_public_into(encrypted.nonce_b64, nonce_bytes);
  ciphertext.resize(encrypted.ciphertext_b64.size() / 4 * 3);
  const auto sealed_size = base64_decode_public_into(encrypted.ciphertext_b64, ciphertext);
  if (!nonce_size || !sealed_size || *nonce_size != kNonceSize || *sealed_size < kTagSize) return std::nullopt;
  Nonce nonce;
  std::copy_n(nonce_bytes.begin(), kNonceSize, nonce.begin());
  associated_data.assign(kItemLabel).append(encrypted.id).append(":1");
  plaintext.resize(*sealed_size - kTagSize);
  if (!open_sealed_into(data_key, nonce, std::span(ciphertext.data(), *sealed_size), associated_data, plaintext)) {
    return std::nullopt;
  }
  const std::string_view payload(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
  std::optional<ItemSummary> summary;
  if (const auto fields = plain_item_fields(payload)) {
    if (fields->id == encrypted.id) {
      summary = ItemSummary{std::string(fields->title), fields->agent_allow,     has_text(fields->url),
                            has_text(fields->notes),    std::string(fields->id), fields->agent_policy};
    }
  } else if (auto item = item_from_json(payload); item && item->id == encrypted.id) {
    summary = ItemSummary{std::move(item->title), item->agent_allow,   has_text(item->url),
                          has_text(item->notes),  std::move(item->id), item->agent_policy};
  }
  platform::wipe(plaintext.data(), plaintext.size());
  return summary;
}

std::size_t cores() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

// The threads of one index build: made once and given every phase of it in turn (starting a
// thread per core for each phase cost more than some phases). A vault too small to be worth a
// thread is worked through on the calling thread alone.
class IndexWorkers {
 public:
  explicit IndexWorkers(std::size_t items) : count_(items >= 2 * kBlock ? cores() : 1) {
    for (std::size_t w = 1; w < count_; ++w) threads_.emplace_back([this, w] { serve(w); });
  }
  IndexWorkers(const IndexWorkers&) = delete;
  IndexWorkers& operator=(const IndexWorkers&) = delete;
  ~IndexWorkers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  std::size_t count() const { return count_; }

  // Calls `work(i, worker)` for every i below `tasks`, `block` of them at a time, worker 0 to
  // count() - 1, and returns when every one has been done.
  void run(std::size_t tasks, const std::function<void(std::size_t i, std::size_t worker)>& work,
           std::size_t block = kBlock) {
    {
      std::lock_guard lock(mutex_);
      work_ = &work;
      tasks_ = tasks;
      block_ = block;
      next_ = 0;
      busy_ = count_ - 1;
      ++phase_;
    }
    wake_.notify_all();
    take(0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
  }

 private:
  static constexpr std::size_t kBlock = 256;

  void take(std::size_t worker) {
    for (std::size_t start; (start = next_.fetch_add(block_)) < tasks_;) {
      for (std::size_t i = start; i < std::min(tasks_, start + block_); ++i) (*work_)(i, worker);
    }
  }

  void serve(std::size_t worker) {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || phase_ != seen; });
        if (stopping_) return;
        seen = phase_;
      }
      take(worker);
      std::lock_guard lock(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  const std::size_t count_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(std::size_t, std::size_t)>* work_ = nullptr;
  std::size_t tasks_ = 0;
  std::size_t block_ = kBlock;
  std::atomic<std::size_t> next_{0};
  std::size_t busy_ = 0;
  std::uint64_t phase_ = 0;
  bool stopping_ = false;
};

namespace {

// Sorts `order` (positions) by `less`, stably: one run per worker sorted at once, then merged in
// pairs, every pair of a round on a worker of its own.
// (A template: the comparison is made some two million times at 100,000 items, too often to be
// called through a std::function.)
template <typename Less>
void sort_on_all_cores(IndexWorkers& workers, std::vector<std::uint32_t>& order, const Less& less) {
  const std::size_t run_size = std::max<std::size_t>(1024, (order.size() + workers.count() - 1) / workers.count());
  std::vector<std::size_t> bounds;
  for (std::size_t at = 0; at < order.size(); at += run_size) bounds.push_back(at);
  bounds.push_back(order.size());
  const auto at = [&order](std::size_t offset) { return order.begin() + static_cast<std::ptrdiff_t>(offset); };
  workers.run(
      bounds.size() - 1,
      [&](std::size_t run, std::size_t) { std::stable_sort(at(bounds[run]), at(bounds[run + 1]), less); }, 1);
  for (std::size_t width = 1; width + 1 < bounds.size(); width *= 2) {
    workers.run((bounds.size() - 1 + 2 * width - 1) / (2 * width),
                [&](std::size_t pair, std::size_t) {
                  const std::size_t first = pair * 2 * width;
                  const std::size_t middle = std::min(first + width, bounds.size() - 1);
                  const std::size_t last = std::min(first + 2 * width, bounds.size() - 1);
                  std::inplace_merge(at(bounds[first]), at(bounds[middle]), at(bounds[last]), less);
                },
                1);
  }
}

std::vector<std::uint32_t> positions(std::size_t count) {
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  return order;
}

}  // namespace

ItemPlan ItemIndex::plan(const Vault& vault) {
  IndexWorkers workers(vault.items.size());
  return plan_with(workers, vault);
}

ItemPlan ItemIndex::plan_with(IndexWorkers& workers, const Vault& vault) {
  // for_each_readable_item's rules: a repeated id stands for the first item with that id, whose
  // summary it takes. The first with each id is found by sorting the positions by a hash of their
  // id, then by position, and comparing ids only where hashes are equal: comparing the ids
  // themselves in the sort cost more than the rest of the plan.
  const std::vector<EncryptedItem>& items = vault.items;
  std::vector<std::uint64_t> hashes(items.size());
  workers.run(items.size(),
              [&](std::size_t i, std::size_t) { hashes[i] = std::hash<std::string_view>{}(items[i].id); });
  std::vector<std::uint32_t> by_hash = positions(items.size());
  sort_on_all_cores(workers, by_hash, [&hashes](std::uint32_t a, std::uint32_t b) {
    return hashes[a] != hashes[b] ? hashes[a] < hashes[b] : a < b;
  });
  ItemPlan plan;
  plan.source.resize(items.size());
  for (std::size_t start = 0, end = 0; start < by_hash.size(); start = end) {
    end = start + 1;
    while (end < by_hash.size() && hashes[by_hash[end]] == hashes[by_hash[start]]) ++end;
    // Positions in ascending order: each takes the source of the first before it with its id.
    for (std::size_t k = start; k < end; ++k) {
      const std::uint32_t at = by_hash[k];
      plan.source[at] = at;
      for (std::size_t earlier = start; earlier < k; ++earlier) {
        if (items[by_hash[earlier]].id == items[at].id) {
          plan.source[at] = plan.source[by_hash[earlier]];
          plan.repeats = true;
          break;
        }
      }
    }
  }
  return plan;
}

ItemIndex ItemIndex::build(const UnlockedVault& unlocked) { return build(unlocked, ItemPlan{}); }

ItemIndex ItemIndex::build(const UnlockedVault& unlocked, ItemPlan plan) {
  const std::vector<EncryptedItem>& items = unlocked.vault.items;
  IndexWorkers workers(items.size());
  if (plan.source.size() != items.size()) plan = plan_with(workers, unlocked.vault);
  const std::vector<std::uint32_t>& source = plan.source;
  const bool repeats = plan.repeats;
  // One summary per position, filled on every core, then made the index's list in place: most
  // vaults have no repeated id and every item readable, so nothing moves far.
  ItemIndex index;
  std::vector<ItemSummary>& summaries = index.summaries_;
  summaries.resize(items.size());
  std::vector<char> readable(items.size(), 0);
  std::vector<SummaryBuffers> buffers(workers.count());
  workers.run(items.size(), [&](std::size_t i, std::size_t worker) {
    if (source[i] != i) return;
    if (auto summary = summary_of(unlocked.data_key, items[i], buffers[worker])) {
      summaries[i] = std::move(*summary);
      readable[i] = 1;
    }
  });
  if (repeats) {
    // A position whose id came before stands for that earlier item: its summary is copied there.
    std::vector<ItemSummary> each(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (readable[source[i]]) each[i] = summaries[source[i]];
    }
    summaries.swap(each);
  }
  std::size_t kept = 0;
  index.sources_.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!readable[source[i]]) continue;
    if (kept != i) summaries[kept] = std::move(summaries[i]);
    ++kept;
    index.sources_.push_back(source[i]);
  }
  summaries.resize(kept);
  index.order_titles(workers);
  return index;
}

void ItemIndex::order_titles(IndexWorkers& workers) {
  title_order_ = positions(summaries_.size());
  sort_on_all_cores(workers, title_order_,
                    [this](std::uint32_t a, std::uint32_t b) { return summaries_[a].title < summaries_[b].title; });
}

ItemIndex ItemIndex::from_summaries(std::vector<ItemSummary> summaries) {
  ItemIndex index;
  index.sources_.resize(summaries.size());
  index.summaries_ = std::move(summaries);
  IndexWorkers workers(index.summaries_.size());
  index.order_titles(workers);
  return index;
}

std::optional<Item> ItemIndex::find(const UnlockedVault& unlocked, std::string_view title) const {
  const ItemSummary* summary = first_titled(title);
  if (summary == nullptr) return std::nullopt;
  const std::optional<std::size_t>& source = sources_[static_cast<std::size_t>(summary - summaries_.data())];
  if (!source) return std::nullopt;
  auto item = decrypt_item(unlocked.data_key, unlocked.vault.items[*source]);
  if (!item) return std::nullopt;
  return std::move(*item);
}

const ItemSummary* ItemIndex::first_titled(std::string_view title) const {
  // The titles in order, equal ones in file order: the first not below `title` is the earliest
  // item with it, if any has it.
  const auto it =
      std::lower_bound(title_order_.begin(), title_order_.end(), title,
                       [this](std::uint32_t at, std::string_view wanted) { return summaries_[at].title < wanted; });
  if (it == title_order_.end() || summaries_[*it].title != title) return nullptr;
  return &summaries_[*it];
}

}  // namespace kestrune::vault
