#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune::text {
namespace {

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

TEST(IsValidUtf8, AcceptsWellFormedText) {
  const std::vector<std::string> cases = {
      "",
      "plain ascii",
      std::string("nul\0inside", 10),
      "\x7F",
      "\xC2\x80",          // U+0080, the first two-byte character
      "\xC3\xA9",          // é
      "\xE0\xA0\x80",      // U+0800, the first three-byte character
      "\xE2\x82\xAC",      // €
      "\xED\x9F\xBF",      // U+D7FF, just below the surrogates
      "\xEE\x80\x80",      // U+E000, just above them
      "\xEF\xBF\xBF",      // U+FFFF
      "\xF0\x90\x80\x80",  // U+10000
      "\xF0\x9F\x98\x80",  // 😀
      "\xF4\x8F\xBF\xBF",  // U+10FFFF, the last code point
  };
  for (const auto& c : cases) EXPECT_TRUE(is_valid_utf8(c)) << hex(c);
}

TEST(IsValidUtf8, RejectsOverlongsSurrogatesTruncationsAndTooLargeCodePoints) {
  const std::vector<std::string> cases = {
      "\xC0\x80",
      "\xC1\xBF",
      "\xE0\x80\x80",
      "\xE0\x9F\xBF",
      "\xF0\x80\x80\x80",
      "\xF0\x8F\xBF\xBF",  // overlongs
      "\xED\xA0\x80",
      "\xED\xBF\xBF",  // surrogates
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80\x80",
      "\xFE",
      "\xFF",  // > U+10FFFF
      "\xC3",
      "\xE2\x82",
      "\xF0\x9F\x98",
      "ok\xC3",
      "\xE2\x82"
      "A",  // truncated
      "\x80",
      "\xBF",
      "a\x80z",
      "\xC3\xA9\xA9",  // stray continuations
  };
  for (const auto& c : cases) EXPECT_FALSE(is_valid_utf8(c)) << hex(c);
}

TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpartWithOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},
      {"\xE2\x82", r},
      {"\xE2\x82"
       "A",
       r + "A"},
      {"\xF0\x9F\x98", r},
      {"\xF0\x9F\x98"
       "\xF0\x9F\x98\x80",
       r + "\xF0\x9F\x98\x80"},
      {"\xED\xA0\x80", r + r + r},
      {"\xC0\x80", r + r},
      {"\xE0\x80\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\x80\x80", r + r},
  };
  for (const auto& [input, expected] : cases) {
    const std::string out = lossy_utf8(input);
    EXPECT_EQ(hex(out), hex(expected)) << "input " << hex(input);
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\t\r\nname\r\n", "name"},
      {"\xC2\xA0name\xC2\xA0", "name"},          // no-break space
      {"\xE3\x80\x80name\xE3\x80\x80", "name"},  // ideographic space
      {"\xC2\x85name", "name"},                  // next line
      {"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A"
       "x",
       "x"},                                                       // ogham space, en quad, hair space
      {"x\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", "x"},  // separators, narrow and math spaces
      {"a \xC2\xA0 b", "a \xC2\xA0 b"},                            // inner white space stays
      // Not White_Space: zero width space, byte-order mark, Mongolian vowel separator.
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},
      {"\xC3\xA0", "\xC3\xA0"},  // à ends in the same byte as U+00A0
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(hex(trim_white_space(input)), hex(expected)) << "input " << hex(input);
  }
}

TEST(Utf8Prefix, CutsAtMostMaxBytesAndNeverInsideACharacter) {
  const struct {
    std::string text;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a\xC3\xA4", 2, "a"},  // ä would be cut after its first byte
      {"a\xC3\xA4", 3, "a\xC3\xA4"},
      {"\xF0\x9F\x98\x80z", 3, ""},  // a four-byte character does not fit at all
      {"\xF0\x9F\x98\x80z", 4, "\xF0\x9F\x98\x80"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 5, "\xE6\x97\xA5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex(utf8_prefix(c.text, c.max)), hex(c.expected)) << hex(c.text) << " " << c.max;
}

// A stream's piece that ends inside a character holds that character back for the next piece; a
// piece that ends whole, or in bytes that begin nothing, is written whole.
TEST(Utf8CompleteLength, HoldsBackOnlyACharacterThatIsCutShort) {
  const struct {
    std::string bytes;
    std::size_t complete;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xC3", 1},  // the first byte of ä
      {"a\xC3\xA4", 3},
      {"\xD0\xBB\xD0", 2},  // Cyrillic л, then the start of the next letter
      {"x\xE2\x80", 1},     // two bytes of the three of an em dash
      {"x\xE2\x80\x94", 4},
      {"x\xF0\x9F\x98", 1},  // three bytes of the four of an emoji
      {"x\xF0\x9F\x98\x80", 5},
      {"x\x80\x80\x80\x80", 5},  // continuation bytes with no lead: nothing to wait for
      {"x\xFF", 2},              // a byte that begins no sequence
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_complete_length(c.bytes), c.complete) << hex(c.bytes);
}

}  // namespace
}  // namespace kestrune::text
