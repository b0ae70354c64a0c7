#include "audit/log_records.hpp"

#include <algorithm>
#include <cstring>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "text/utf8.hpp"

namespace kestrune::audit {

LogRecords LogRecords::read(std::string text, const LogRecords* held) {
  LogRecords out;
  const std::string_view all(text);
  // While every line so far is kept byte for byte, the text is what log_text makes of its records
  // and is taken over whole at the end; from the first line that is not, the text is built.
  bool as_read = true;
  std::size_t held_line = 0;
  std::size_t held_offset = 0;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t newline = all.find('\n', at);
    const bool ends_line = newline != std::string_view::npos;
    const std::string_view line = all.substr(at, (ends_line ? newline : all.size()) - at);
    const std::size_t line_start = at;
    at = ends_line ? newline + 1 : all.size();
    const auto start_building = [&] {
      if (!as_read) return;
      as_read = false;
      out.text_.assign(all.substr(0, line_start));
    };

    // The lines held come in the same order, some of the oldest gone: look for this one from the
    // last one found on. A line found nowhere (a new record) ends the search for good.
    if (held != nullptr && ends_line) {
      bool found = false;
      while (!found && held_line < held->facts_.size()) {
        const std::size_t size = held->line_sizes_[held_line];
        found = size == line.size() + 1 && std::memcmp(held->text_.data() + held_offset, line.data(), line.size()) == 0;
        if (found) out.add_line(line, held->facts_[held_line]);
        held_offset += size;
        ++held_line;
      }
      if (found) {
        if (!as_read) out.text_.append(line).push_back('\n');
        continue;
      }
      held = nullptr;
    }

    std::string_view content = line;
    if (content.ends_with('\r')) content.remove_suffix(1);
    content = text::trim_white_space(content);
    auto value = json::parse(content, json::RepeatedKeys::kReject);
    if (!value) {
      start_building();
      continue;
    }
    std::string written = json::write_compact(*value);
    if (!ends_line || written != line) start_building();
    out.add_line(written, facts_of(*value));
    if (!as_read) out.text_.append(written).push_back('\n');
  }
  if (as_read) out.text_ = std::move(text);
  return out;
}

LogRecords LogRecords::of(const std::vector<json::Value>& records) {
  LogRecords out;
  out.append(records);
  return out;
}

void LogRecords::add_line(std::string_view line, RecordFacts facts) {
  line_sizes_.push_back(static_cast<std::uint32_t>(line.size() + 1));
  facts_.push_back(std::move(facts));
}

void LogRecords::append(const json::Value& record) {
  const std::string line = json::write_compact(record);
  add_line(line, facts_of(record));
  text_.append(line).push_back('\n');
}

void LogRecords::append(const std::vector<json::Value>& records) {
  for (const json::Value& record : records) append(record);
}

void LogRecords::drop(const std::vector<bool>& dropped) {
  std::size_t from = 0;
  std::size_t to = 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < facts_.size(); ++i) {
    const std::size_t size = line_sizes_[i];
    if (!dropped[i]) {
      if (to != from) std::memmove(text_.data() + to, text_.data() + from, size);
      to += size;
      line_sizes_[kept] = line_sizes_[i];
      if (kept != i) facts_[kept] = std::move(facts_[i]);
      ++kept;
    }
    from += size;
  }
  text_.resize(to);
  line_sizes_.resize(kept);
  facts_.resize(kept);
}

void LogRecords::trim_to_window(std::string_view today) {
  if (size() > kMaxAuditRecords) drop(records_to_drop(facts_, today, kMaxAuditRecords, kMaxAuditRecordsForCounts));
}

void LogRecords::bound_text(std::string_view today, std::size_t max_text_bytes) {
  while (text_.size() > max_text_bytes && !empty()) {
    // In proportion, a little below, and at least one record less each time.
    const std::size_t fits = size() * (max_text_bytes / 64) / (text_.size() / 64 + 1) * 15 / 16;
    const std::size_t keep = std::min(fits, size() - 1);
    drop(records_to_drop(facts_, today, keep, keep));
  }
}

std::uint64_t LogRecords::count(std::string_view agent, std::string_view date, std::size_t window) const {
  std::uint64_t count = 0;
  for (std::size_t i = facts_.size() > window ? facts_.size() - window : 0; i < facts_.size(); ++i) {
    if (counted_agent(facts_[i], date) == agent) ++count;
  }
  return count;
}

std::vector<json::Value> LogRecords::values() const {
  std::vector<json::Value> values;
  values.reserve(facts_.size());
  std::size_t offset = 0;
  for (const std::uint32_t size : line_sizes_) {
    if (auto value = json::parse(std::string_view(text_).substr(offset, size - 1), json::RepeatedKeys::kReject)) {
      values.push_back(std::move(*value));
    }
    offset += size;
  }
  return values;
}

}  // namespace kestrune::audit
