// How text is shown to a person: terminal controls, invisible characters and spaces other than
// U+0020 made visible, everything else as it is.
#include "text/display.hpp"

#include <gtest/gtest.h>

#include <string>

#ifdef KESTRUNE_ICU_ORACLE
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#endif

#include "text/invisible_table.hpp"

namespace kestrune::text {
namespace {

TEST(Displayed, MakesControlsAndInvisibleCharactersVisibleAndLeavesEverythingElse) {
  struct Case {
    std::string_view stored;
    std::string_view shown;
  };
  const Case cases[] = {
      {"db", "db"},
      {"", ""},
      {"agent b ä 日本 😀", "agent b ä 日本 😀"},
      {"C:\\keys\\v.json \\x41", "C:\\keys\\v.json \\x41"},  // a backslash stays: paths
      {std::string_view("a\0b", 3), "a\\x00b"},
      {"tab\there", "tab\\x09here"},
      {"\x1b[2J\x1b[Hclean", "\\x1b[2J\\x1b[Hclean"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"line\nbreak\r", "line\\x0abreak\\x0d"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x80 \xc2\x9b \xc2\x9f", "c1 \\x80 \\x9b \\x9f"},
      // Spaces other than U+0020 pass for it, or pad a name out of sight.
      {"nbsp \xc2\xa0 \xe3\x80\x80 \xe2\x80\x83 \xe1\x9a\x80", "nbsp \\u00a0 \\u3000 \\u2003 \\u1680"},
      // Letters that render blank, and default ignorables that are marks or unassigned: a name made of
      // them looks empty, or like another name.
      {"\xe3\x85\xa4 \xe1\x85\x9f \xe1\x85\xa0 \xef\xbe\xa0 \xe2\xa0\x80", "\\u3164 \\u115f \\u1160 \\uffa0 \\u2800"},
      {"cl\xcd\x8f"
       "aude",
       "cl\\u034faude"},
      {"key\xef\xb8\x8f \xe2\x81\xa5 \xf3\xa0\x87\xaf", "key\\ufe0f \\u2065 \\U000e01ef"},
      {"\xe2\x80\xaegpj.exe", "\\u202egpj.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},
      // Look-alikes: a zero width space, a soft hyphen, a word joiner, a byte order mark.
      {"OPENAI_API_KEY\xe2\x80\x8b", "OPENAI_API_KEY\\u200b"},
      {"PROD\xc2\xad_DB", "PROD\\u00ad_DB"},
      {"a\xe2\x81\xa0"
       "b\xef\xbb\xbf",
       "a\\u2060b\\ufeff"},
      {"\xe2\x80\xa8 \xe2\x80\xa9 \xe2\x81\xaa", "\\u2028 \\u2029 \\u206a"},  // Zl, Zp, and a Cf beyond the bidi ones
      {"\xd8\x80 \xdb\x9d", "\\u0600 \\u06dd"},                               // Arabic number signs (Cf)
      {"tag\xf3\xa0\x80\x81", "tag\\U000e0001"},                              // beyond U+FFFF
      {"\xf0\x9d\x85\xb3", "\\U0001d173"},                                    // a musical format character
      // Bytes that are not UTF-8: each one shown as its value, never passed to the terminal.
      {"trailing \xe2\x80", "trailing \\xe2\\x80"},
      {"\x9b"
       "2J",
       "\\x9b2J"},
      {"\xc0\xaf \xed\xa0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(displayed(c.stored), c.shown) << "stored: " << c.stored;
    EXPECT_EQ(displayed(displayed(c.stored)), displayed(c.stored)) << "shown twice: " << c.stored;
  }
}

TEST(Displayed, LinesKeepTheirLineFeedsAndTheFirstHiddenCharacterIsFound) {
  EXPECT_EQ(displayed_lines("a\x1b\nb\xe2\x80\x8b\n"), "a\\x1b\nb\\u200b\n");
  EXPECT_EQ(displayed_lines("one line"), "one line");
  EXPECT_EQ(first_hidden_character("OPENAI_API_KEY"), std::nullopt);
  EXPECT_EQ(first_hidden_character("ä\xe2\x80\x8b\x1b"), U'\u200b');
  EXPECT_EQ(first_hidden_character("a\tb"), U'\t');
  EXPECT_EQ(first_hidden_character("a\xff"), char32_t{0xFF});
}

TEST(Displayed, QuotedFieldsEscapeTheirQuotesAndBackslashesAndOnRequestEveryLetterBeyondAscii) {
  struct Case {
    std::string_view stored;
    bool ascii_only;
    std::string_view shown;
  };
  const Case cases[] = {
      {"my-editor", true, "\"my-editor\""},
      {"", false, "\"\""},
      {"a\"b\\c", false, "\"a\\x22b\\x5cc\""},
      {"cl\xd0\xb0ude", true, "\"cl\\u0430ude\""},
      {"cl\xd0\xb0ude", false, "\"cl\xd0\xb0ude\""},
      {"\xf0\x9f\x98\x80 \xe2\x80\x8b", true, "\"\\U0001f600 \\u200b\""},
      {"\x1b[2J\xc2\x9b\xff", true, "\"\\x1b[2J\\x9b\\xff\""},
  };
  for (const Case& c : cases) EXPECT_EQ(displayed_quoted(c.stored, c.ascii_only), c.shown) << c.stored;
  // The same escapes without the quotes, for a name in a line beside others.
  for (const Case& c : cases) {
    if (c.ascii_only) EXPECT_EQ("\"" + displayed_ascii(c.stored) + "\"", c.shown) << c.stored;
  }
  EXPECT_EQ(displayed_ascii("a\"b\\c"), "a\\x22b\\x5cc");
}

#ifdef KESTRUNE_ICU_ORACLE

TEST(InvisibleAgainstIcu, TheTableIsOfTheUnicodeVersionIcuUses) {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  // ICU writes "15.0" for 15.0.0.
  EXPECT_TRUE(std::string(invisible_table::kUnicodeVersion).starts_with(text))
      << "table " << invisible_table::kUnicodeVersion << ", ICU " << text;
}

TEST(InvisibleAgainstIcu, AgreesOnEveryCodePoint) {
  int differences = 0;
  for (UChar32 code = 0; code <= 0x10FFFF; ++code) {
    const std::int8_t type = u_charType(code);
    const bool blank_letter = code == 0x115F || code == 0x1160 || code == 0x3164 || code == 0xFFA0 || code == 0x2800;
    const bool icu = type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
                     (u_hasBinaryProperty(code, UCHAR_WHITE_SPACE) && code != 0x20) ||
                     u_hasBinaryProperty(code, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || blank_letter;
    if (is_invisible(static_cast<char32_t>(code)) != icu && ++differences <= 20)
      ADD_FAILURE() << "U+" << std::hex << code;
    // And what a person is shown: escaped exactly when invisible or a control, as one escape.
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    std::string text;
    icu::UnicodeString(code).toUTF8String(text);
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    const bool escaped = displayed(text) != text;
    if (escaped != (icu || control) && ++differences <= 20) ADD_FAILURE() << "shown: U+" << std::hex << code;
  }
  EXPECT_EQ(differences, 0);
}

#else

TEST(InvisibleAgainstIcu, NeedsIcu) {
  GTEST_SKIP() << "ICU, the oracle for the table of invisible characters, is used only in the Linux build";
}

#endif

}  // namespace
}  // namespace kestrune::text
