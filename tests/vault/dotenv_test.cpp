#include "vault/dotenv.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include <string>
#include <utility>
#include <vector>

namespace kestrune::vault {

// How a failing comparison shows a problem (found by its type's namespace).
void PrintTo(const DotenvError& e, std::ostream* out) { *out << "line " << e.line << ": " << e.message; }

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs_of(const std::vector<DotenvEntry>& entries) {
  Pairs out;
  for (const DotenvEntry& entry : entries) out.emplace_back(entry.key, std::string(entry.value.view()));
  return out;
}

struct GoodCase {
  std::string name;
  std::string text;
  Pairs expected;
};

TEST(Dotenv, ReadsKeysAndValuesAsShellsAndDotenvLoadersDo) {
  const std::vector<GoodCase> cases{
      {"plain", "A=1\nB=two\n", {{"A", "1"}, {"B", "two"}}},
      {"no final line feed, CRLF lines", "A=1\r\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"comments and blank lines", "# head\n\n  \t\nA=1\n   # indented\n", {{"A", "1"}}},
      {"export prefix", "export A=1\nexport\tB=2\n", {{"A", "1"}, {"B", "2"}}},
      {"key named export", "export=1\n", {{"export", "1"}}},
      {"blanks around key and value", "  A  =  spaced value  \n", {{"A", "spaced value"}}},
      {"empty values", "A=\nB=''\nC=\"\"\n", {{"A", ""}, {"B", ""}, {"C", ""}}},
      {"= inside the value", "URL=postgres://u:p@h/db?x=1&y=2\n", {{"URL", "postgres://u:p@h/db?x=1&y=2"}}},
      {"trailing comment on unquoted", "A=abc # note\nB=a#b\n", {{"A", "abc"}, {"B", "a#b"}}},
      {"single quotes are literal", R"(A='x\ny $HOME "q" # no comment')", {{"A", R"(x\ny $HOME "q" # no comment)"}}},
      {"double quote escapes", R"(A="line1\nline2 \"q\" back\\slash")", {{"A", "line1\nline2 \"q\" back\\slash"}}},
      {"other escapes kept as written", R"(A="tab\there")", {{"A", R"(tab\there)"}}},
      {"comment after closing quote", "A=\"v\" # c\nB='w'   \n", {{"A", "v"}, {"B", "w"}}},
      {"quote inside an unquoted value", "A=it's\n", {{"A", "it's"}}},
      {"key characters", "a.b-c_D9=1\n_X=2\n", {{"a.b-c_D9", "1"}, {"_X", "2"}}},
      {"UTF-8 value", "A=пароль✓\n", {{"A", "пароль✓"}}},
      {"nothing at all", "", {}},
      {"byte order mark before the first key",
       "\xEF\xBB\xBF"
       "A=1\nB=2\n",
       {{"A", "1"}, {"B", "2"}}},
      {"byte order mark alone", "\xEF\xBB\xBF", {}},
      {"double quotes over several lines, blanks kept inside",
       "KEY=\"-----BEGIN KEY-----\n  abc \nde\\\"f\n-----END KEY-----\" # pem\nNEXT=1\n",
       {{"KEY", "-----BEGIN KEY-----\n  abc \nde\"f\n-----END KEY-----"}, {"NEXT", "1"}}},
      {"several lines with CR LF ends become LF", "KEY=\"a\r\nb\r\n\"\r\nB=2\r\n", {{"KEY", "a\nb\n"}, {"B", "2"}}},
      {"an empty line inside the quotes", "A=\"x\n\ny\"\n", {{"A", "x\n\ny"}}},
  };
  for (const GoodCase& c : cases) {
    const auto parsed = parse_dotenv(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.name << ": line " << parsed.error().front().line << ": "
                                    << parsed.error().front().message;
    EXPECT_EQ(pairs_of(*parsed), c.expected) << c.name;
  }
}

struct BadCase {
  std::string name;
  std::string text;
  std::vector<DotenvError> problems;
};

TEST(Dotenv, EveryMalformedLineIsNamedByItsNumber) {
  const std::string kKeyRule = "a key is letters, digits, \"_\", \".\" or \"-\", not starting with a digit";
  const std::string kLoneCr = "a carriage return that does not end a line (line ends must be LF or CR LF)";
  const std::vector<BadCase> cases{
      {"no equals sign", "A=1\nJUST_A_WORD\n", {{2, "expected KEY=VALUE"}}},
      {"empty key", "\n=value\n", {{2, kKeyRule}}},
      {"key starting with a digit", "1A=x\n", {{1, kKeyRule}}},
      {"space inside the key", "MY KEY=x\n", {{1, kKeyRule}}},
      {"export without a key", "export =x\n", {{1, kKeyRule}}},
      {"unclosed single quote", "A='open\n", {{1, "the single quote is not closed"}}},
      {"unclosed double quote", "# c\nA=\"open\\\"\n", {{2, "the double quote is not closed"}}},
      {"text after the closing quote", "A='x'y\n", {{1, "text after the closing quote"}}},
      {"text after a closing quote lines later", "A=\"x\ny\"z\n", {{2, "text after the closing quote"}}},
      {"repeated key", "A=1\nB=2\nA=3\n", {{3, "A is set again (first on line 1)"}}},
      {"every problem at once, good lines between",
       "A=1\nB\n2C=x\nD=ok\nA=2\nE='x\n",
       {{2, "expected KEY=VALUE"},
        {3, kKeyRule},
        {5, "A is set again (first on line 1)"},
        {6, "the single quote is not closed"}}},
      // Read as one line, this would be one value: "1\rB=2\rC=3".
      {"CR-only line ends", "A=1\rB=2\rC=3\r", {{1, kLoneCr}}},
      {"a CR inside one line of a LF file", "A=1\nB=x\ry\nC=3\n", {{2, kLoneCr}}},
      {"a CR inside a line of a quoted value", "A=\"x\ny\rz\"\n", {{2, kLoneCr}}},
      {"a byte order mark that is not at the start",
       "A=1\n\xEF\xBB\xBF"
       "B=2\n",
       {{2, kKeyRule}}},
  };
  for (const BadCase& c : cases) {
    const auto parsed = parse_dotenv(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error(), c.problems) << c.name;
  }
}

// What export writes, parse_dotenv reads back byte for byte; what no line can carry is refused.
TEST(DotenvLine, ReadsBackAsTheKeyAndValueItWasMadeOf) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"A", ""},
      {"PEM", "-----BEGIN-----\nab\\cd \"q\" #not a comment\n-----END-----\n"},
      {"b.c-d_1", "  spaces kept  "},
      {"T", "\\n is a backslash and an n, \\"},
      {"U", "caf\xC3\xA9 $HOME 'single'"},
  };
  std::string file;
  for (const auto& [key, value] : cases) {
    const auto line = dotenv_line(key, value);
    ASSERT_TRUE(line.has_value()) << key;
    EXPECT_EQ(std::ranges::count(line->view(), '\n'), 1) << "one line each: " << key;
    file += line->view();
  }
  const auto parsed = parse_dotenv(file);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ((*parsed)[i].key, cases[i].first);
    EXPECT_EQ((*parsed)[i].value.view(), cases[i].second) << cases[i].first;
  }
  EXPECT_FALSE(dotenv_line("has space", "v"));
  EXPECT_FALSE(dotenv_line("1st", "v"));
  EXPECT_FALSE(dotenv_line("", "v"));
  EXPECT_FALSE(dotenv_line("CR", "a\r\nb")) << "a carriage return has no place inside a line";
  EXPECT_TRUE(is_dotenv_key("_x.y-z"));
  EXPECT_FALSE(is_dotenv_key("x=y"));
}

}  // namespace
}  // namespace kestrune::vault
