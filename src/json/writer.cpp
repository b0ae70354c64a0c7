#include "json/writer.hpp"

#include "platform/memory.hpp"
#include "text/utf8.hpp"

namespace kestrune::json {
namespace {

// Every buffer the writer grows out of is wiped: a response may carry a secret's value.
using Text = platform::WipedText;

bool needs_escape(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\'; }

void append_escaped(Text& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size();) {
    // Runs that need no escape go in whole, not a character at a time: a list of 100,000 names
    // or a value of megabytes is mostly such runs.
    std::size_t run = i;
    while (run < text.size() && !needs_escape(text[run])) ++run;
    out.append(text.substr(i, run - i));
    if (run == text.size()) break;
    const char c = text[run];
    i = run + 1;
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:  // the other control characters
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
  }
}

void append_quoted_text(Text& out, std::string_view text) {
  out += '"';
  if (text::is_valid_utf8(text)) {
    append_escaped(out, text);
  } else {
    append_escaped(out, text::lossy_utf8(text));
  }
  out += '"';
}

// The text `write` builds, copied once into a string of its exact size (the caller's to wipe).
template <class J, class Write>
std::string written(const J& v, const Write& write) {
  Text out;
  out.reserve(64);  // past the in-object buffer, so that every byte lands in wiped memory
  write(out, v);
  return std::string(out);
}

template <class J>
void append_scalar(Text& out, const J& v) {
  if (auto raw = raw_number_text(v)) {
    out.append(*raw);
  } else if (v.is_string()) {
    append_quoted_text(out, v.template get_ref<const typename J::string_t&>());
  } else {
    out += v.dump();  // null, booleans and numbers have one textual form
  }
}

template <class J>
void append_compact(Text& out, const J& v) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : v.items()) {
      if (!first) out += ',';
      first = false;
      append_quoted_text(out, key);
      out += ':';
      append_compact(out, member);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : v) {
      if (!first) out += ',';
      first = false;
      append_compact(out, element);
    }
    out += ']';
  } else {
    append_scalar(out, v);
  }
}

void append_indent(Text& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

void append_pretty(Text& out, const OrderedValue& v, int depth) {
  if ((v.is_object() || v.is_array()) && v.empty()) {
    out += v.is_object() ? "{}" : "[]";
  } else if (v.is_object()) {
    out += "{\n";
    bool first = true;
    for (const auto& [key, member] : v.items()) {
      if (!first) out += ",\n";
      first = false;
      append_indent(out, depth + 1);
      append_quoted_text(out, key);
      out += ": ";
      append_pretty(out, member, depth + 1);
    }
    out += '\n';
    append_indent(out, depth);
    out += '}';
  } else if (v.is_array()) {
    out += "[\n";
    bool first = true;
    for (const auto& element : v) {
      if (!first) out += ",\n";
      first = false;
      append_indent(out, depth + 1);
      append_pretty(out, element, depth + 1);
    }
    out += '\n';
    append_indent(out, depth);
    out += ']';
  } else {
    append_scalar(out, v);
  }
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  Text quoted;
  append_quoted_text(quoted, text);
  out.append(quoted);
}

bool is_plain_string(std::string_view text) {
  unsigned char bad = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    bad |= static_cast<unsigned char>(byte - 0x20) >= 0x5F;
    bad |= byte == '"';
    bad |= byte == '\\';
  }
  return bad == 0;
}

std::string write_compact(const Value& v) {
  return written(v, [](Text& out, const Value& value) { append_compact(out, value); });
}

std::string write_compact(const OrderedValue& v) {
  return written(v, [](Text& out, const OrderedValue& value) { append_compact(out, value); });
}

std::string write_pretty(const OrderedValue& v) {
  return written(v, [](Text& out, const OrderedValue& value) { append_pretty(out, value, 0); });
}

}  // namespace kestrune::json
