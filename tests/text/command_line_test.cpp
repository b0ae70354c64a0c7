#include "text/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/utf16.hpp"

namespace kestrune::text {
namespace {

struct SplitCase {
  std::u16string line;
  std::vector<std::string> parts;  // program path first, as UTF-8
};

std::vector<std::string> as_utf8(const std::vector<std::u16string>& parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.push_back(lossy_utf16_to_utf8(part));
  return out;
}

TEST(SplitCommandLine, FollowsTheCRuntimeRules) {
  const std::vector<SplitCase> cases = {
      {u"", {}},
      {u"prog", {"prog"}},
      {u"prog a b", {"prog", "a", "b"}},
      {u"prog  \t a\t\tb  ", {"prog", "a", "b"}},
      // Backslashes before a quote: 2n give n and toggle quoting, 2n+1 give n and a literal quote.
      {u"prog \"a b\" c", {"prog", "a b", "c"}},
      {u"prog a\\\\\"b c\" d", {"prog", "a\\b c", "d"}},
      {u"prog a\\\"b c", {"prog", "a\"b", "c"}},
      {u"prog a\\\\\\\"b", {"prog", "a\\\"b"}},
      {u"prog a\\\\\\\\\"b c\"", {"prog", "a\\\\b c"}},
      // Backslashes before anything else are literal, also at the end and before a blank.
      {u"prog D:\\v.json a\\\\b c\\", {"prog", "D:\\v.json", "a\\\\b", "c\\"}},
      {u"prog \"C:\\dir\\\\\" x", {"prog", "C:\\dir\\", "x"}},
      // Two quotes inside a quoted part give one quote and quoting goes on.
      {u"prog \"a\"\"b c\" d", {"prog", "a\"b c", "d"}},
      {u"prog \"\"\"\"", {"prog", "\""}},
      {u"prog \"\"\"\" x", {"prog", "\"", "x"}},
      // Outside quotes a pair opens and closes an empty quoted part.
      {u"prog a\"\"b", {"prog", "ab"}},
      {u"prog \"\" \"\" x", {"prog", "", "", "x"}},
      {u"prog \"\"", {"prog", ""}},
      {u"prog \"", {"prog", ""}},
      {u"prog \"unterminated arg", {"prog", "unterminated arg"}},
      {u"prog a\"b c\"d e", {"prog", "ab cd", "e"}},
      // The program path: quotes toggle quoting, backslashes are literal, a blank ends it.
      {u"\"C:\\Program Files\\k.exe\" x", {"C:\\Program Files\\k.exe", "x"}},
      {u"\"C:\\a b\"c.exe x", {"C:\\a bc.exe", "x"}},
      {u"C:\\dir\\\"k\".exe x", {"C:\\dir\\k.exe", "x"}},
      {u"\"C:\\a\\\\\" x", {"C:\\a\\\\", "x"}},
      {u"\"\" x", {"", "x"}},
      {u" x y", {"", "x", "y"}},
      {u"prog\ttab", {"prog", "tab"}},
      // Command lines a user types: operands, then --vault with a Windows path.
      {u"k.exe approve req-1 --vault D:\\v.json", {"k.exe", "approve", "req-1", "--vault", "D:\\v.json"}},
      {u"k.exe \"\\\\server\\share\\v.json\"", {"k.exe", "\\\\server\\share\\v.json"}},
      {u"k.exe \u041F\u0430\u0440\u043E\u043B\u044C", {"k.exe", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(as_utf8(split_command_line(c.line)), c.parts) << "command line: " << lossy_utf16_to_utf8(c.line);
  }
}

TEST(CommandLineArguments, DropsTheProgramPathAndConvertsToUtf8) {
  const auto args = command_line_arguments(u"\"C:\\k\\kestrune-mcp.exe\" get \"db \u00E9\" --vault \"\"");
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(*args, (std::vector<std::string>{"get", "db \xC3\xA9", "--vault", ""}));

  const auto none = command_line_arguments(u"kestrune-mcp.exe   ");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(CommandLineArguments, NamesTheFirstArgumentWithAnUnpairedSurrogate) {
  struct Case {
    std::u16string line;
    std::size_t position;
  };
  const std::vector<Case> cases = {
      {std::u16string(u"k.exe ") + char16_t(0xD800), 1},
      {std::u16string(u"k.exe ok x") + char16_t(0xDC00) + u"y " + char16_t(0xD83D), 2},
      {std::u16string(u"k.exe a b \"") + char16_t(0xDBFF) + u" \"", 3},
  };
  for (const auto& c : cases) {
    const auto args = command_line_arguments(c.line);
    ASSERT_FALSE(args.has_value()) << lossy_utf16_to_utf8(c.line);
    EXPECT_EQ(args.error(), c.position) << lossy_utf16_to_utf8(c.line);
  }
  // The program path is not an argument: its own surrogate does not count.
  const auto in_program = command_line_arguments(std::u16string(u"k") + char16_t(0xD800) + u".exe ok");
  ASSERT_TRUE(in_program.has_value());
  EXPECT_EQ(*in_program, std::vector<std::string>{"ok"});
}

TEST(JoinCommandLine, SplitsBackIntoTheSameArguments) {
  const std::vector<std::vector<std::u16string>> cases = {
      {},
      {u"plain", u"two words", u""},
      {u"a\"b", u"\"", u"\"\"", u"\"quoted\""},
      {u"C:\\dir\\", u"C:\\dir with space\\", u"\\\\server\\share\\"},
      {u"a\\\"b", u"a\\\\\"b c", u"\\", u"\\\\ \\"},
      {u"tab\there", u" lead", u"trail "},
      {u"\u041F\u0430\u0440\u043E\u043B\u044C", u"--vault", u"D:\\v.json"},
  };
  for (const auto& args : cases) {
    const std::u16string program = u"C:\\Program Files\\k\\kestrune-mcp.exe";
    const std::u16string line = join_command_line(program, args);
    std::vector<std::u16string> expected{program};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(split_command_line(line), expected) << lossy_utf16_to_utf8(line);
  }
  // Arguments without blanks or quotes go as they are.
  EXPECT_EQ(join_command_line(u"k.exe", {u"get", u"a\\b"}), u"\"k.exe\" get a\\b");
}

TEST(QuoteCommandLineArgument, SplitsBackToTheSameArgument) {
  const std::vector<std::u16string> arguments = {u"",           u"plain",
                                                 u"two words",  u"tab\there",
                                                 u"say \"hi\"", u"\"",
                                                 u"\\",         u"ends with \\",
                                                 u"C:\\dir\\",  u"a\\\"b",
                                                 u"a\\\\\"b",   u"\\\\server\\share",
                                                 u"-x",         u"b asks for db (req-1-1)",
                                                 u"ä ✓"};
  std::u16string line = u"prog.exe";
  for (const auto& argument : arguments) line += u" " + quote_command_line_argument(argument);
  std::vector<std::u16string> expected{u"prog.exe"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(split_command_line(line), expected);
  EXPECT_EQ(quote_command_line_argument(u"a\\\"b"), u"\"a\\\\\\\"b\"");
  EXPECT_EQ(quote_command_line_argument(u"C:\\dir\\"), u"\"C:\\dir\\\\\"");
}

}  // namespace
TEST(ShownCommandLine, QuotesWhatWouldNotReadAsOneWord) {
  EXPECT_EQ(shown_command_line("npm", {"run", "deploy"}), "npm run deploy");
  EXPECT_EQ(shown_command_line("deploy", {"--to", "prod site", "", "it's", "a\\b", "x\"y"}),
            "deploy --to 'prod site' '' 'it'\\''s' 'a\\b' 'x\"y'");
  EXPECT_EQ(shown_command_line("/opt/my tool/run", {}), "'/opt/my tool/run'");
}

}  // namespace kestrune::text
