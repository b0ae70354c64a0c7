#include "keeper/arguments.hpp"

#include <gtest/gtest.h>

#include "keeper/commands.hpp"

namespace kestrune::keeper {
namespace {

std::expected<Arguments, std::string> parse(std::string_view word, std::vector<std::string> rest) {
  const Command* command = find_command(word);
  EXPECT_NE(command, nullptr) << word;
  return parse_arguments(word, rest, command->grammar);
}

TEST(KeeperArguments, OptionsAnywhereAfterTheWordAndDashDashEndsThem) {
  const auto add = parse(
      "add", {"--share", "--vault", "v.json", "db", "--username", "me", "--url", "", "--replace", "--vault", "w.json"});
  ASSERT_TRUE(add.has_value()) << add.error();
  EXPECT_EQ(add->operands, std::vector<std::string>{"db"});
  EXPECT_EQ(add->vault_path, "v.json");
  EXPECT_EQ(add->username, "me");
  EXPECT_EQ(add->url, "");
  EXPECT_FALSE(add->notes.has_value());
  EXPECT_TRUE(add->share);
  EXPECT_TRUE(add->replace);

  const auto dashed = parse("remove", {"--", "--share"});
  ASSERT_TRUE(dashed.has_value()) << dashed.error();
  EXPECT_EQ(dashed->operands, std::vector<std::string>{"--share"});
  EXPECT_EQ(dashed->vault_path, "vault.json");
}

// export takes any number of titles (none: every item); share takes its --agent each time given.
TEST(KeeperArguments, ExportTakesAnyNumberOfTitlesAndShareEveryAgent) {
  for (const std::vector<std::string>& titles : {std::vector<std::string>{}, {"a"}, {"a", "b"}, {"x", "--", "--yes"}}) {
    std::vector<std::string> rest = titles;
    rest.insert(rest.begin(), {"--format", "dotenv", "--yes"});
    const auto parsed = parse("export", rest);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->format, "dotenv");
    EXPECT_TRUE(parsed->yes);
  }
  EXPECT_EQ(parse("export", {"a", "b", "c"})->operands, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(parse("export", {"--format"}).error(), "option --format needs a value");
  const auto shared = parse("share", {"db", "--agent", "ed", "--any-agent", "--agent", "bo"});
  ASSERT_TRUE(shared.has_value()) << shared.error();
  EXPECT_EQ(shared->agents, (std::vector<std::string>{"ed", "bo"}));
  EXPECT_TRUE(shared->any_agent);
}

TEST(KeeperArguments, RefusesWhatTheCommandDoesNotTake) {
  const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases{
      {"create", {"--share"}, "unknown option --share for create"},
      {"show", {"db", "--password"}, "unknown option --password for show"},
      {"add", {"db", "--username"}, "option --username needs a value"},
      {"list", {"--vault"}, "option --vault needs a value"},
      {"add",
       {},
       "usage: kestrune-vault add <title> [--username U] [--url U] [--notes N] [--share] [--replace] [--allow-empty] "
       "[--vault <path>]"},
      {"import", {"--allow-empty", "f"}, "unknown option --allow-empty for import"},
      {"share",
       {"a", "b"},
       "usage: kestrune-vault share <title> [--auto-allow] [--run-only] [--agent A]... [--any-agent] [--vault <path>]"},
      {"share", {"a", "--agent"}, "option --agent needs a value"},
      {"unshare", {"a", "--agent", "ed"}, "unknown option --agent for unshare"},
  };
  for (const auto& [word, rest, message] : cases) {
    const auto parsed = parse(word, rest);
    ASSERT_FALSE(parsed.has_value()) << word;
    EXPECT_EQ(parsed.error(), message);
  }
}

}  // namespace
}  // namespace kestrune::keeper
