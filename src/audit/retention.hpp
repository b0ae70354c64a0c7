// Which audit records a daily limit counts, and which records the log lets go when it is full.
// One definition for the count (policy's daily limit) and for the trimming here, so the trimming
// can never take a record that a count needs.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace kestrune::audit {

// The tools whose calls count toward an agent's daily limit: the agent's get_secret, and the
// console's `run`, which hands a value to a program just as get_secret hands it to an agent.
inline constexpr std::array<std::string_view, 2> kCountedTools{"get_secret", "run"};

// The result of a call refused because the agent's count had already reached the limit.
inline constexpr std::string_view kOverLimitResult = "rate_limited";

// The log's bound after every append...
inline constexpr std::size_t kMaxAuditRecords = 5000;
// ...which only records that make up a count today may stretch, and at most to this. Each agent
// adds at most its daily limit of them, so only hundreds of agents at their limit on one day reach
// it; past it, a log rewritten whole on every call would cost each call more than the derivation
// it no longer needs. A daily count therefore looks at no more than this many records either.
inline constexpr std::size_t kMaxAuditRecordsForCounts = 4 * kMaxAuditRecords;

// The most log text (the plaintext of the sealed log) a write leaves. 20,000 records of ordinary
// size (agent and secret names of a few dozen bytes, about 130 bytes a record) take about 2.6 MiB;
// only many records with names near the longest kept reach this, and then the log is cut by the
// same rules as by its count. So no log this program writes is larger when sealed than
// kMaxAuditLogFileBytes, and a reader may treat a larger file as damaged without reading it.
inline constexpr std::size_t kMaxAuditLogTextBytes = 8u << 20;
// Sealed, that text is a third larger (Base64) plus the blob's few hundred bytes of JSON; the rest
// is margin.
inline constexpr std::size_t kMaxAuditLogFileBytes = 12u << 20;

// What the daily count and the trimming judge a record by, taken from it once.
struct RecordFacts {
  // An object whose `agent` and `ts` are strings and whose `tool` is one of kCountedTools.
  bool counted_tool = false;
  bool over_limit = false;  // ...and whose `result` is kOverLimitResult
  std::string agent;
  // The first bytes of `ts`, as many as any date string has (a date of the last second that
  // Unix time in 64 bits holds is 18 bytes long).
  std::array<char, 20> ts_start{};
  std::uint8_t ts_start_size = 0;

  bool operator==(const RecordFacts&) const = default;
};
RecordFacts facts_of(const json::Value& record);

// The agent of `record` when a daily limit counts it on `date` ("YYYY-MM-DD"): an object whose
// `agent` is a string, whose `tool` is one of kCountedTools and whose `ts` begins with `date`.
// Nothing for every other record. Every result counts, refused calls included.
std::optional<std::string_view> counted_agent(const json::Value& record, std::string_view date);
std::optional<std::string_view> counted_agent(const RecordFacts& facts, std::string_view date);

// Cuts `records` (oldest first) to kMaxAuditRecords when there are more, letting go, oldest first
// within each kind:
// 1. the records no daily count needs on `today`: other tools (list_secrets, the human's
//    decisions), earlier days, anything that is not a record;
// 2. today's counted calls refused for the limit (kOverLimitResult): the agent's count stays at
//    or above its limit without them, since every call that was not refused stays;
// and never today's other counted calls, which make up each agent's count. When those alone are
// more than kMaxAuditRecordsForCounts, the agent with the most of them loses its oldest first, so
// a flood under many names wears down its own counts before any smaller one.
void trim_to_window(std::vector<json::Value>& records, std::string_view today);

// trim_to_window's rules with other bounds: at most `max_records` kept, and today's counted calls
// cut (the largest agent's first) only past `max_for_counts`.
void trim_records(std::vector<json::Value>& records, std::string_view today, std::size_t max_records,
                  std::size_t max_for_counts);

// Which of the records described by `facts` (oldest first) trim_records lets go: true for each
// record to drop.
std::vector<bool> records_to_drop(std::span<const RecordFacts> facts, std::string_view today, std::size_t max_records,
                                  std::size_t max_for_counts);

}  // namespace kestrune::audit
