/*
 * Reduces each record to the facts a daily count needs, then decides from them which records go
 * when there are too many. One test, whether a record is a counted call on a given date, drives
 * both the count and the trimming: records_to_drop sorts records by it and marks the ones to let
 * go, and trim_records applies those marks to JSON records. No state is kept between calls, and
 * position stands for age, so input must be oldest first.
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

Kind kind_of(const RecordFacts& facts, std::string_view today) {
  if (!counted_agent(facts, today)) return Kind::kUncounted;
  return facts.over_limit ? Kind::kOverLimit : Kind::kCount;
}

}  // namespace

// An early return leaves counted_tool false, so such a record counts on no date and is among the
// first to go.
RecordFacts facts_of(const json::Value& record) {
  RecordFacts facts;
  if (!record.is_object()) return facts;
  const auto agent = string_member(record, "agent");
  const auto tool = string_member(record, "tool");
  const auto ts = string_member(record, "ts");
  if (!agent || !tool || !ts) return facts;
  if (std::find(kCountedTools.begin(), kCountedTools.end(), *tool) == kCountedTools.end()) return facts;
  facts.counted_tool = true;
  // A missing or non-string result gives an empty optional, which compares unequal, so the call
  // still counts as not refused.
  facts.over_limit = string_member(record, "result") == kOverLimitResult;
  facts.agent = *agent;
  facts.ts_start_size = static_cast<std::uint8_t>(std::min(ts->size(), facts.ts_start.size()));
  std::copy_n(ts->begin(), facts.ts_start_size, facts.ts_start.begin());
  return facts;
}

// The view returned points into `facts`, which must outlive it.
std::optional<std::string_view> counted_agent(const RecordFacts& facts, std::string_view date) {
  if (!facts.counted_tool || !std::string_view(facts.ts_start.data(), facts.ts_start_size).starts_with(date)) {
    return std::nullopt;
  }
  return std::string_view(facts.agent);
}

// Must accept the same records as facts_of followed by the overload above, or counting and
// trimming would disagree.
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
  std::vector<RecordFacts> facts;
  facts.reserve(records.size());
  for (const json::Value& record : records) facts.push_back(facts_of(record));
  const std::vector<bool> dropped = records_to_drop(facts, today, max_records, max_for_counts);
  std::size_t next = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // `next` never passes `i`, so survivors close up in order without overwriting an unread
    // record.
    if (!dropped[i]) records[next++] = std::move(records[i]);
  }
  records.resize(next);
}

std::vector<bool> records_to_drop(std::span<const RecordFacts> facts, std::string_view today, std::size_t max_records,
                                  std::size_t max_for_counts) {
  std::vector<bool> dropped(facts.size(), false);
  if (facts.size() <= max_records) return dropped;
  // Each pass stops as soon as enough are gone: appending one record to a full log looks at the
  // oldest records only, as a rule.
  std::size_t kept = facts.size();
  for (const Kind kind : {Kind::kUncounted, Kind::kOverLimit}) {
    for (std::size_t i = 0; i < facts.size() && kept > max_records; ++i) {
      if (!dropped[i] && kind_of(facts[i], today) == kind) {
        dropped[i] = true;
        --kept;
      }
    }
  }
  // Needs max_for_counts >= max_records: only then have both passes run to their end, leaving no
  // record for which counted_agent returns nothing to dereference.
  if (kept > max_for_counts) {
    // Only records that make up counts are left: each agent's, oldest first.
    std::map<std::string_view, std::deque<std::size_t>> by_agent;
    for (std::size_t i = 0; i < facts.size(); ++i) {
      if (!dropped[i]) by_agent[*counted_agent(facts[i], today)].push_back(i);
    }
    for (; kept > max_for_counts; --kept) {
      // The largest is sought anew for each drop: with agents at 5 and 3 records and a bound of 6,
      // the first loses two and both end at 3. On a tie the agent first in name order loses one.
      auto largest = std::max_element(by_agent.begin(), by_agent.end(),
                                      [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
      dropped[largest->second.front()] = true;
      largest->second.pop_front();
    }
  }
  return dropped;
}

}  // namespace kestrune::audit
