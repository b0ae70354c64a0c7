// How stored names are shown to the human: terminal controls made visible, everything else as stored.
#include <gtest/gtest.h>

#include "cli/output.hpp"

namespace kestrune::cli {
namespace {

TEST(Displayed, MakesControlsAndDirectionOverridesVisibleAndLeavesEverythingElse) {
  struct Case {
    std::string_view stored;
    std::string_view shown;
  };
  const Case cases[] = {
      {"db", "db"},
      {"", ""},
      {"agent b ä 日本 😀", "agent b ä 日本 😀"},
      {std::string_view("a\0b", 3), "a\\x00b"},
      {"tab\there", "tab\\x09here"},
      {"\x1b[2J\x1b[Hclean", "\\x1b[2J\\x1b[Hclean"},
      {"line\nbreak\r", "line\\x0abreak\\x0d"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x80 \xc2\x9b \xc2\x9f", "c1 \\x80 \\x9b \\x9f"},
      {"nbsp \xc2\xa0 stays", "nbsp \xc2\xa0 stays"},
      {"\xe2\x80\xaegpj.exe", "\\u202egpj.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},
      {"\xe2\x80\xa9 \xe2\x81\xaa", "\xe2\x80\xa9 \xe2\x81\xaa"},  // U+2029, U+206A: not controls we escape
      {"trailing \xe2\x80", "trailing \xe2\x80"},                      // a cut sequence passes unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(displayed(c.stored), c.shown) << "stored: " << c.stored;
}

}  // namespace
}  // namespace kestrune::cli
