#include "policy/store.hpp"

#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace kestrune::policy {

std::string store_path(const std::string& vault_path, const StoreFile& store) {
  return platform::companion_path(vault_path, store.file_name);
}

std::optional<std::string> read_store_text(const std::string& vault_path, const StoreFile& store) {
  auto text = platform::read_text_file(store_path(vault_path, store));
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::expected<void, std::string> write_store(const std::string& vault_path, const StoreFile& store,
                                             const json::OrderedValue& document) {
  const std::string path = store_path(vault_path, store);
  auto written = platform::write_file_atomic(path, json::write_pretty(document));
  if (!written) return std::unexpected(std::string(store.write_error) + path + ": " + written.error());
  return {};
}

platform::DirLock lock_stores(const std::string& vault_path) {
  // Every companion file lies in one folder, so any of their paths names the lock.
  return platform::DirLock(store_path(vault_path, kConfigStore));
}

}  // namespace kestrune::policy
