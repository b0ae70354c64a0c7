#include "audit/sealed_log.hpp"

#include <future>
#include <mutex>

#include "audit/log.hpp"
#include "audit/prefetch.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "vault/blob.hpp"

namespace kestrune::audit {
namespace {

using PreparedKey = std::expected<vault::PreparedBlobKey, vault::VaultError>;

// The log as this process last read or wrote it. Opening a blob is a pure function of its exact
// text and the key material, so equal bytes under equal material mean equal records.
struct Remembered {
  std::string path;
  std::string material;
  std::string blob_text;
  std::vector<json::Value> records;
};

struct PreparedSeal {
  std::string material;
  std::future<PreparedKey> key;
};

struct SealedLogState {
  std::mutex mutex;
  std::optional<Remembered> remembered;
  std::optional<PreparedSeal> prepared;
  std::shared_future<void> refreshing;  // a background opening of the file, while it runs
};

// Never destroyed: background work may still be running while static objects are torn down.
SealedLogState& state() {
  static auto* shared = new SealedLogState;
  return *shared;
}

std::string sealed_log_path(const std::string& vault_path) {
  return platform::companion_path(vault_path, kAuditFileName);
}

bool is_running(const std::shared_future<void>& work) {
  return work.valid() && work.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

std::optional<std::vector<json::Value>> remembered_records(const std::string& path, const std::string& material,
                                                           const std::string& blob_text) {
  std::lock_guard lock(state().mutex);
  const auto& remembered = state().remembered;
  if (remembered && remembered->path == path && remembered->material == material && remembered->blob_text == blob_text) {
    return remembered->records;
  }
  return std::nullopt;
}

void remember(std::string path, std::string material, std::string blob_text, std::vector<json::Value> records) {
  std::lock_guard lock(state().mutex);
  state().remembered = Remembered{std::move(path), std::move(material), std::move(blob_text), std::move(records)};
}

// Opens the file's text (one key derivation) and remembers what it holds.
std::optional<std::vector<json::Value>> open_log_text(const std::string& path, const std::string& material,
                                                      const std::string& blob_text) {
  const auto blob = vault::blob_from_text(blob_text);
  if (!blob) return std::nullopt;
  auto plaintext = vault::open_blob(material, *blob);
  if (!plaintext || !platform::is_valid_utf8(*plaintext)) return std::nullopt;
  std::vector<json::Value> records = parse_log_text(*plaintext);
  remember(path, material, blob_text, records);
  return records;
}

std::optional<std::vector<json::Value>> read_log(const std::string& path, const std::string& material) {
  const auto text = platform::read_text_file(path);
  if (!text) return std::nullopt;
  if (auto records = remembered_records(path, material, *text)) return records;
  return open_log_text(path, material, *text);
}

void wait_for_refresh() {
  std::shared_future<void> refreshing;
  {
    std::lock_guard lock(state().mutex);
    refreshing = state().refreshing;
  }
  if (refreshing.valid()) refreshing.wait();
}

// The prepared key for `material`, waiting for its derivation to end; nothing when none was
// prepared for this material.
std::optional<vault::PreparedBlobKey> take_prepared_key(const std::string& material) {
  std::optional<PreparedSeal> prepared;
  {
    std::lock_guard lock(state().mutex);
    prepared.swap(state().prepared);
  }
  if (!prepared || prepared->material != material) return std::nullopt;  // a stale key is wiped on release
  PreparedKey key = prepared->key.get();
  if (!key) return std::nullopt;
  return std::move(*key);
}

}  // namespace

std::optional<std::vector<json::Value>> read_sealed_log(const std::string& vault_path) {
  wait_for_refresh();
  return read_log(sealed_log_path(vault_path), audit_key_material(vault_path));
}

std::expected<void, std::string> write_sealed_log(const std::string& vault_path, const std::vector<json::Value>& records) {
  const std::string material = audit_key_material(vault_path);
  const std::string plaintext = log_text(records);
  auto prepared = take_prepared_key(material);
  const auto blob = prepared ? vault::seal_blob_with(std::move(*prepared), plaintext) : vault::seal_blob(material, plaintext);
  if (!blob) return std::unexpected(blob.error().text());
  std::string blob_text = vault::blob_to_text(*blob);
  const std::string path = sealed_log_path(vault_path);
  if (auto written = platform::write_file_atomic(path, blob_text); !written) return written;
  remember(path, material, std::move(blob_text), records);
  return {};
}

void prefetch_audit(const std::string& vault_path, Prefetch how) {
  const std::string path = sealed_log_path(vault_path);
  const std::string material = audit_key_material(vault_path);
  std::lock_guard lock(state().mutex);
  auto& shared = state();
  if (!is_running(shared.refreshing)) {
    shared.refreshing = std::async(std::launch::async, [path, material] { (void)read_log(path, material); }).share();
  }
  if (!shared.prepared || shared.prepared->material != material) {
    std::shared_future<void> first = how == Prefetch::kOneAfterAnother ? shared.refreshing : std::shared_future<void>();
    shared.prepared = PreparedSeal{material, std::async(std::launch::async, [material, first] {
                                     if (first.valid()) first.wait();
                                     return vault::prepare_blob_key(material);
                                   })};
  }
}

void settle_audit_prefetch() {
  // The refresh first: a key derived one after another waits for it, and the refresh needs the mutex.
  wait_for_refresh();
  std::lock_guard lock(state().mutex);
  if (state().prepared) state().prepared->key.wait();
}

}  // namespace kestrune::audit
