/*
 * Decides which audit records a daily count needs and cuts a full log in place. counted_agent is
 * the single test for what counts, kind_of builds on it to set refused calls apart, and
 * trim_records marks records for removal by kind before it moves the survivors together. No state
 * outlives a call, and the agent names passed around are views into the records' own strings.
 */
#include "audit/retention.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <string>

namespace kestrune::audit {
namespace {

std::optional<std::string_view> string_member(const json::Value& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

enum class Kind { kUncounted, kOverLimit, kCount };

Kind kind_of(const json::Value& record, std::string_view today) {
  if (!counted_agent(record, today)) return Kind::kUncounted;
  return string_member(record, "result") == kOverLimitResult ? Kind::kOverLimit : Kind::kCount;
}

}  // namespace

std::optional<std::string_view> counted_agent(const json::Value& record, std::string_view date) {
  if (!record.is_object()) return std::nullopt;
  const auto agent = string_member(record, "agent");
  const auto tool = string_member(record, "tool");
  const auto ts = string_member(record, "ts");
  if (!agent || !tool || !ts || !ts->starts_with(date)) return std::nullopt;
  if (std::find(kCountedTools.begin(), kCountedTools.end(), *tool) == kCountedTools.end()) return std::nullopt;
  return agent;
}

void trim_to_window(std::vector<json::Value>& records, std::string_view today) {
  trim_records(records, today, kMaxAuditRecords, kMaxAuditRecordsForCounts);
}

void trim_records(std::vector<json::Value>& records, std::string_view today, std::size_t max_records,
                  std::size_t max_for_counts) {
  if (records.size() <= max_records) return;
  // Each pass stops as soon as enough are gone: appending one record to a full log looks at the
  // oldest records only, as a rule.
  std::vector<bool> dropped(records.size(), false);
  // Records not yet marked. With 5,003 records and a bound of 5,000, the first pass stops after
  // marking three uncounted ones; if it finds only one, the second pass marks two refused calls.
  std::size_t kept = records.size();
  for (const Kind kind : {Kind::kUncounted, Kind::kOverLimit}) {
    for (std::size_t i = 0; i < records.size() && kept > max_records; ++i) {
      if (!dropped[i] && kind_of(records[i], today) == kind) {
        dropped[i] = true;
        --kept;
      }
    }
  }
  if (kept > max_for_counts) {
    // Only records that make up counts are left: each agent's, oldest first.
    std::map<std::string_view, std::deque<std::size_t>> by_agent;
    for (std::size_t i = 0; i < records.size(); ++i) {
      // The dereference relies on max_for_counts being no smaller than max_records: only then have
      // both passes run to the end and left counted records alone. The map's keys point into the
      // records, so none may move while it is in use.
      if (!dropped[i]) by_agent[*counted_agent(records[i], today)].push_back(i);
    }
    for (; kept > max_for_counts; --kept) {
      // Chosen afresh for each record let go: agents with 5 and 3 records under a bound of 6 end
      // at 3 and 3. On a tie the first name in map order loses one.
      auto largest = std::max_element(by_agent.begin(), by_agent.end(),
                                      [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
      dropped[largest->second.front()] = true;
      largest->second.pop_front();
    }
  }

  std::size_t next = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!dropped[i]) records[next++] = std::move(records[i]);
  }
  records.resize(next);
}

}  // namespace kestrune::audit
