// The log's records as a process holds them: the log text itself (each record's compact JSON on a
// line of its own, as log_text writes it), built once and extended, with what the daily count and
// the trimming judge each record by. Appending a record adds its line; reading the log again after
// another process extended it parses only the lines this one does not hold yet; counting reads
// what is held. Nothing is parsed or written again that did not change.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audit/retention.hpp"
#include "json/value.hpp"

namespace kestrune::audit {

class LogRecords {
 public:
  LogRecords() = default;

  // The records of a log text by parse_log_text's rules, held as the text log_text makes of them.
  // Lines that `held` holds (the same bytes) are taken from there unparsed: a log another process
  // extended costs the parse of its new lines only.
  static LogRecords read(std::string text, const LogRecords* held = nullptr);
  // The records given, in order.
  static LogRecords of(const std::vector<json::Value>& records);

  // log_text of the records.
  const std::string& text() const { return text_; }
  std::size_t size() const { return facts_.size(); }
  bool empty() const { return facts_.empty(); }

  void append(const json::Value& record);
  void append(const std::vector<json::Value>& records);

  // Cuts the records by trim_to_window's rules.
  void trim_to_window(std::string_view today);
  // Cuts the records by the same rules, to fewer and fewer, until the text is at most
  // `max_text_bytes` long.
  void bound_text(std::string_view today, std::size_t max_text_bytes);

  // How many of the newest `window` records are calls of `agent` that a daily count on `date`
  // counts (counted_agent).
  std::uint64_t count(std::string_view agent, std::string_view date, std::size_t window) const;

  // The records as JSON values, parsed from the text.
  std::vector<json::Value> values() const;

 private:
  void add_line(std::string_view line, RecordFacts facts);
  void drop(const std::vector<bool>& dropped);

  std::string text_;
  std::vector<std::uint32_t> line_sizes_;  // each with its line feed
  std::vector<RecordFacts> facts_;
};

}  // namespace kestrune::audit
