// The three ways the system writes JSON. Strings are escaped one way everywhere: '"' and '\'
// with a backslash; \b \t \n \f \r; other control characters as \u00XX with lowercase hex; every
// other character, non-ASCII included, as plain UTF-8.
#pragma once
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace kestrune::json {

// Compact, members in ascending byte order of their keys: protocol messages, bridge bodies,
// audit records.
std::string write_compact(const Value& v);

// Compact, members in declared order: encrypted item payloads.
std::string write_compact(const OrderedValue& v);

// Two spaces per level, one member or element per line, ": " after keys, "[]" and "{}" for empty
// containers, no line break after the last brace: store files, the vault file, the audit blob.
std::string write_pretty(const OrderedValue& v);

// Appends `text` as a quoted JSON string. Ill-formed UTF-8 is written as U+FFFD, so writing
// never fails.
void append_quoted(std::string& out, std::string_view text);

// True iff `text` stands between its quotes as it is, both when written and when read: printable
// ASCII other than '"' and '\'. Every Base64 text is plain. Branch-free per byte, so that the
// megabytes of a ciphertext go many bytes at a time.
bool is_plain_string(std::string_view text);

}  // namespace kestrune::json
