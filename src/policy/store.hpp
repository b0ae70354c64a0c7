// The one mechanism behind the four policy store files (configuration, grants, denials, pending
// requests): where each file lies, how it is read, how it is written, and the lock that keeps
// overlapping read-change-write cycles of several processes from losing each other's changes.
#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/log.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "platform/files_lock.hpp"

namespace kestrune::policy {

// A store file: its companion file name and the prefix of its write error.
struct StoreFile {
  std::string_view file_name;
  std::string_view write_error;  // "write config: " and so on, followed by the system's text
};

inline constexpr StoreFile kConfigStore{"agent-config.json", "write config: "};
inline constexpr StoreFile kGrantsStore{"agent-grants.json", "write grants: "};
inline constexpr StoreFile kDenialsStore{"agent-denials.json", "write denials: "};
inline constexpr StoreFile kPendingStore{"agent-pending.json", "write pending: "};
// One JSON number: the n of the last request id "req-{time}-{n}" handed out for this vault.
inline constexpr StoreFile kRequestCounterStore{"agent-pending-counter.json", "write request counter: "};

template <class T>
using JsonReader = std::function<json::Read<T>(const json::Value&, const json::Path&)>;

// The store's path beside the vault.
std::string store_path(const std::string& vault_path, const StoreFile& store);

// The file's text, or nothing when it is missing or unreadable, not a regular file, larger than
// 16 MiB, not UTF-8, or another user's (owned or writable by them: then with a warning on
// standard error naming the file and the reason).
std::optional<std::string> read_store_text(const std::string& vault_path, const StoreFile& store);

// Reads the store strictly: nothing (the file counts as absent) when it cannot be read, is not one
// JSON value, repeats a key, or `reader` rejects a value anywhere. Never reports why.
template <class T>
std::optional<T> read_store(const std::string& vault_path, const StoreFile& store, const JsonReader<T>& reader) {
  const auto text = read_store_text(vault_path, store);
  if (!text) return std::nullopt;
  auto value = json::read_document<T>(*text, reader);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Replaces the store file with `document`, pretty-printed, atomically. Fails with the store's
// write error, the file and the system's text ("write pending: {file}: {text}").
std::expected<void, std::string> write_store(const std::string& vault_path, const StoreFile& store,
                                             const json::OrderedValue& document);

// A list store: an array of records, or the empty list when the file is absent or any record is bad.
template <class T>
std::vector<T> load_list(const std::string& vault_path, const StoreFile& store, const JsonReader<T>& record_reader) {
  const JsonReader<std::vector<T>> list_reader = [&](const json::Value& v, const json::Path& path) {
    return json::read_list<T>(v, path, record_reader);
  };
  return read_store<std::vector<T>>(vault_path, store, list_reader).value_or(std::vector<T>{});
}

template <class T>
std::expected<void, std::string> save_list(const std::string& vault_path, const StoreFile& store,
                                           const std::vector<T>& records,
                                           json::OrderedValue (*record_to_json)(const T&)) {
  json::OrderedValue array = json::OrderedValue::array();
  for (const T& record : records) array.push_back(record_to_json(record));
  return write_store(vault_path, store, array);
}

// Held across every read-change-write cycle of a store file (and of the audit log): the one lock
// of the files beside the vault (the lock file "agent-files.lock" on Linux), shared by every
// process, re-entrant within one process.
// Readers that change nothing take no lock: every write replaces a file whole, atomically.
// When it timed_out(), the cycle fails with kFilesLockedText and changes nothing.
[[nodiscard]] platform::FilesLock lock_stores(const std::string& vault_path);

}  // namespace kestrune::policy
