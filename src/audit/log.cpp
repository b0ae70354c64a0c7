#include "audit/log.hpp"

#include "audit/sealed_log.hpp"
#include "audit/timestamp.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/clock.hpp"
#include "platform/files_lock.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace kestrune::audit {
namespace {

constexpr std::string_view kKeyMaterialPrefix = "kestrune-audit-v1|";
constexpr std::string_view kUnknown = "unknown";

std::string legacy_log_path(const std::string& vault_path) {
  return platform::companion_path(vault_path, kLegacyAuditFileName);
}

std::vector<json::Value> read_legacy_log(const std::string& vault_path) {
  return parse_log_text(platform::read_text_file(legacy_log_path(vault_path)).value_or(std::string()));
}

// Every change of the log happens under the lock that the policy stores use too (the one lock of
// the files beside the vault), so two processes appending at once both keep their record.
platform::FilesLock lock_log(const std::string& vault_path) { return platform::FilesLock(vault_path); }

// A log that is there but cannot be opened (written by another user, on another computer, under
// another spelling of the vault path) is history the next write would destroy: it is moved aside
// and kept. A folder or other non-regular file in its place is left alone (the write then fails).
void move_aside_if_unreadable(const std::string& vault_path) {
  const std::string path = platform::companion_path(vault_path, kAuditFileName);
  if (read_sealed_log(vault_path)) return;
  const auto exists = platform::read_file(path);
  if (!exists && exists.error().kind != platform::ReadFailure::Kind::kNotUtf8 &&
      exists.error().kind != platform::ReadFailure::Kind::kNotOurs) {
    return;  // absent, or not a regular file
  }
  (void)platform::rename_file(path, unreadable_log_path(vault_path, platform::unix_now()));
}

// "{log}.unreadable-", which every moved-aside log's name starts with.
std::string unreadable_log_prefix(const std::string& vault_path) {
  return platform::companion_path(vault_path, kAuditFileName) + ".unreadable-";
}

}  // namespace

std::string unreadable_log_path(const std::string& vault_path, std::uint64_t unix_time) {
  return unreadable_log_prefix(vault_path) + std::to_string(unix_time);
}

std::vector<std::string> moved_aside_logs(const std::string& vault_path) {
  // Same-length decimal times sort by byte order, which is what the next few centuries give.
  return platform::paths_starting_with(unreadable_log_prefix(vault_path));
}

json::Value audit_record(std::string_view agent, std::string_view tool, std::string_view secret,
                         std::string_view result) {
  json::Value record = json::Value::object();
  record["agent"] = agent;
  record["result"] = result;
  record["secret"] = platform::utf8_prefix(secret, kMaxRecordedNameBytes);
  record["tool"] = tool;
  record["ts"] = utc_timestamp();
  return record;
}

std::string audit_key_material(const std::string& vault_path) {
  std::string material(kKeyMaterialPrefix);
  material += platform::env_var("USERNAME").value_or(std::string(kUnknown));
  material += '|';
  material += platform::env_var("COMPUTERNAME").value_or(std::string(kUnknown));
  material += '|';
  material += platform::lossy_utf8(vault_path);
  return material;
}

std::vector<json::Value> parse_log_text(std::string_view text) {
  std::vector<json::Value> records;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = platform::trim_white_space(line);
    if (auto value = json::parse(line, json::RepeatedKeys::kReject)) records.push_back(std::move(*value));
  }
  return records;
}

std::string log_text(const std::vector<json::Value>& records) {
  std::string text;
  for (const json::Value& record : records) {
    text += json::write_compact(record);
    text += '\n';
  }
  return text;
}

void trim_to_window(std::vector<json::Value>& records, std::string_view today) {
  if (records.size() <= kMaxAuditRecords) return;
  std::size_t excess = records.size() - kMaxAuditRecords;
  const auto counted_today = [&](const json::Value& record) {
    if (!record.is_object()) return false;
    const auto tool = record.find("tool");
    const auto ts = record.find("ts");
    return tool != record.end() && tool->is_string() && tool->get_ref<const std::string&>() == "get_secret" &&
           ts != record.end() && ts->is_string() && ts->get_ref<const std::string&>().starts_with(today);
  };
  // First the oldest records the daily limit does not count today, then, if that is not enough,
  // the oldest of the rest: a flood of other records cannot push today's get_secret records out.
  std::vector<bool> dropped(records.size(), false);
  for (std::size_t i = 0; i < records.size() && excess > 0; ++i) {
    if (!counted_today(records[i])) {
      dropped[i] = true;
      --excess;
    }
  }
  for (std::size_t i = 0; i < records.size() && excess > 0; ++i) {
    if (!dropped[i]) {
      dropped[i] = true;
      --excess;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!dropped[i]) records[kept++] = std::move(records[i]);
  }
  records.resize(kept);
}

std::vector<json::Value> load_audit(const std::string& vault_path) {
  if (auto records = read_sealed_log(vault_path)) return std::move(*records);
  if (read_legacy_log(vault_path).empty()) return {};

  // Migration changes the log, so it runs under the lock, and looks at both files again there:
  // another process may have migrated (and appended) since the first look.
  const auto lock = lock_log(vault_path);
  if (auto records = read_sealed_log(vault_path)) return std::move(*records);
  if (lock.timed_out()) return read_legacy_log(vault_path);  // read, but migrated another time
  std::vector<json::Value> records = read_legacy_log(vault_path);
  if (records.empty()) return {};
  // The legacy file holds the only copy of these records until the encrypted one is written.
  if (write_audit(vault_path, records)) (void)platform::remove_file(legacy_log_path(vault_path));
  return records;
}

AuditHistory read_audit_history(const std::string& vault_path) {
  AuditHistory history;
  const std::string sealed_path = platform::companion_path(vault_path, kAuditFileName);
  if (auto records = read_sealed_log(vault_path)) {
    history.records = std::move(*records);
  } else if (platform::path_exists(sealed_path)) {
    history.state = AuditHistory::State::kUnopenable;
    history.file = sealed_path;
    return history;
  } else {
    history.records = load_audit(vault_path);
  }
  history.state = history.records.empty() ? AuditHistory::State::kNoLog : AuditHistory::State::kRecords;
  return history;
}

std::expected<void, std::string> write_audit(const std::string& vault_path, const std::vector<json::Value>& records) {
  return write_sealed_log(vault_path, records);
}

std::expected<void, std::string> append_audit(const std::string& vault_path, const json::Value& record) {
  const auto lock = lock_log(vault_path);
  if (lock.timed_out()) return std::unexpected(std::string(kFilesLockedText));
  move_aside_if_unreadable(vault_path);
  std::vector<json::Value> records = load_audit(vault_path);
  records.push_back(record);
  trim_to_window(records, utc_date_at(platform::unix_now()));
  return write_audit(vault_path, records);
}

std::expected<void, std::string> record_get_secret_audit(const std::string& vault_path, std::string_view agent,
                                                         std::string_view secret, std::string_view result) {
  return append_audit(vault_path, audit_record(agent, "get_secret", secret, result));
}

}  // namespace kestrune::audit
