// Text as it may be shown to a person: the one function every line printed for a person goes
// through, in both programs. A name an agent chose, a title, a path or a reply of the desktop
// application must not be able to steer the terminal or disguise itself as another name.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::text {

// Returns true iff a person cannot see the character, or cannot tell it from a plain space: Unicode
// general category Cf (format, such as U+200B zero width space or U+202E right-to-left override),
// Zl, Zp; every White_Space character but U+0020 (U+00A0 no-break space, U+3000 ideographic
// space); every Default_Ignorable_Code_Point (U+00AD soft hyphen, U+034F combining grapheme
// joiner, variation selectors); and the letters that render blank (U+115F, U+1160, U+3164,
// U+FFA0 Hangul fillers, U+2800 Braille blank).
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

// `text` displayed() between double quotes, for a field a person agrees to: a `"` or `\` inside
// becomes "\x22" or "\x5c", so the last quote closes the field and no part of it reads as an
// escape or a quote of its own. With `ascii_only`, every character beyond ASCII becomes "\u" and
// four lowercase hex digits ("\U" and eight above U+FFFF) too, so that a look-alike letter shows
// as what it is: "cl\u0430ude", never "claude" with a Cyrillic a.
std::string displayed_quoted(std::string_view text, bool ascii_only);

// displayed_quoted(text, true) without the quotes: the form of a name in a line a person reads
// beside others (an agent name in "pending"), with the same escapes, so that "cl\u0430ude" typed
// as it is (a backslash and five letters) shows as "cl\x5cu0430ude" and never as the Cyrillic one.
std::string displayed_ascii(std::string_view text);

// `text` with each of its lines displayed() and the line feeds between them kept: several lines
// printed at once.
std::string displayed_lines(std::string_view text);

// The first character of `text` that displayed() would escape, or nothing when there is none
// (an ill-formed byte is given as itself, U+0080 to U+00FF).
std::optional<char32_t> first_hidden_character(std::string_view text);

}  // namespace kestrune::text
