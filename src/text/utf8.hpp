// UTF-8 text rules shared by every room: validity, lossy decoding, Unicode white space.
#pragma once
#include <string>
#include <string_view>

namespace kestrune::text {

// Returns true iff `bytes` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence starting at bytes[i], or 0 if it is ill-formed.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

// Decodes `bytes` as UTF-8, replacing each ill-formed sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// `text` without leading and trailing Unicode White_Space characters (space, tab, CR, LF, VT, FF,
// NEL, no-break space, the U+2000 spaces, line and paragraph separators, ...). `text` is UTF-8.
std::string_view trim_white_space(std::string_view text);

// The length of `bytes` without a UTF-8 sequence it ends inside of: a lead byte followed by fewer
// continuation bytes than it announces, whose rest may come with the next piece of a stream. Bytes
// that can begin no sequence are not held back.
std::size_t utf8_complete_length(std::string_view bytes);

// The longest start of `text` that has at most `max_bytes` bytes and does not end inside a UTF-8
// sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace kestrune::text
