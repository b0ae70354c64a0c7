#include "text/display.hpp"

#include <algorithm>
#include <cstdint>

#include "text/invisible_table.hpp"
#include "text/utf8.hpp"

namespace kestrune::text {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The character at `at` and its length in bytes; an ill-formed byte is itself, one byte long.
struct Unit {
  char32_t code_point;
  std::size_t size;
  bool well_formed;
};

Unit unit_at(std::string_view text, std::size_t at) {
  const std::size_t size = utf8_sequence_length(text, at);
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if (size == 0) return {byte(0), 1, false};
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code_point = byte(0) & kLeadMask[size];
  for (std::size_t i = 1; i < size; ++i) code_point = (code_point << 6) | (byte(i) & 0x3Fu);
  return {code_point, size, true};
}

bool is_hidden(const Unit& unit) {
  return !unit.well_formed || is_control(unit.code_point) || is_invisible(unit.code_point);
}

// What a display escapes besides the hidden characters.
struct AlsoEscaped {
  bool quote_and_backslash = false;
  bool beyond_ascii = false;

  bool operator()(const Unit& unit) const {
    if (quote_and_backslash && (unit.code_point == '"' || unit.code_point == '\\')) return true;
    return beyond_ascii && unit.code_point > 0x7F;
  }
};

void append_escape(std::string& out, char kind, std::uint32_t code_point, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(code_point >> shift) & 15];
}

void append_displayed(std::string& out, std::string_view text, AlsoEscaped also) {
  for (std::size_t at = 0; at < text.size();) {
    const Unit unit = unit_at(text, at);
    if (!is_hidden(unit) && !also(unit)) {
      out.append(text.substr(at, unit.size));
    } else if (!unit.well_formed || unit.code_point <= 0x7F || is_control(unit.code_point)) {
      append_escape(out, 'x', unit.code_point, 2);
    } else if (unit.code_point <= 0xFFFF) {
      append_escape(out, 'u', unit.code_point, 4);
    } else {
      append_escape(out, 'U', unit.code_point, 8);
    }
    at += unit.size;
  }
}

}  // namespace

bool is_invisible(char32_t code_point) {
  const auto& table = invisible_table::kInvisible;
  const auto after = std::upper_bound(table.begin(), table.end(), code_point,
                                      [](char32_t c, const invisible_table::Range& r) { return c < r.first; });
  return after != table.begin() && code_point <= std::prev(after)->last;
}

std::string displayed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_displayed(out, text, {});
  return out;
}

std::string displayed_quoted(std::string_view text, bool ascii_only) {
  std::string out = "\"";
  append_displayed(out, text, {.quote_and_backslash = true, .beyond_ascii = ascii_only});
  out += '"';
  return out;
}

std::string displayed_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_displayed(out, text, {.quote_and_backslash = true, .beyond_ascii = true});
  return out;
}

std::string displayed_lines(std::string_view text) {
  std::string out;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    out += displayed(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

std::optional<char32_t> first_hidden_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Unit unit = unit_at(text, at);
    if (is_hidden(unit)) return unit.code_point;
    at += unit.size;
  }
  return std::nullopt;
}

}  // namespace kestrune::text
