// Text as it may be shown to a person: the one function every line printed for a person goes
// through, in both programs. A name an agent chose, a title, a path or a reply of the desktop
// application must not be able to steer the terminal or disguise itself as another name.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::platform {

// Returns true iff a person cannot see the character: Unicode general category Cf (format, such
// as U+200B zero width space or U+202E right-to-left override), Zl, Zp, or U+00AD (soft hyphen).
bool is_invisible(char32_t code_point);

// `text` with every byte as it is, except what a terminal would act on instead of show, or what
// a person cannot see:
// - a control character (U+0000-U+001F, U+007F, U+0080-U+009F) becomes "\x" and two lowercase
//   hex digits;
// - an invisible character becomes "\u" and four lowercase hex digits ("\U" and eight above
//   U+FFFF);
// - a byte that is not part of well-formed UTF-8 becomes "\x" and its two hex digits.
// A backslash stays as it is (paths), so displayed(displayed(t)) == displayed(t).
std::string displayed(std::string_view text);

// `text` with each of its lines displayed() and the line feeds between them kept: several lines
// printed at once.
std::string displayed_lines(std::string_view text);

// The first character of `text` that displayed() would escape, or nothing when there is none
// (an ill-formed byte is given as itself, U+0080 to U+00FF).
std::optional<char32_t> first_hidden_character(std::string_view text);

}  // namespace kestrune::platform
