#include "policy/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "policy/category.hpp"
#include "policy/identity.hpp"
#include "policy/snapshot.hpp"
#include "temp_dir.hpp"
#include "test_os.hpp"

namespace kestrune::policy {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

class ConfigStore : public ::testing::Test {
 protected:
  std::string vault() const { return dir.file("vault.json"); }
  void write_config(const std::string& text) const { dir.write("vault.agent-config.json", text); }

  TempDir dir;
};

TEST_F(ConfigStore, MissingFileGivesEveryDefault) {
  const AgentConfig c = load_config(vault());
  EXPECT_EQ(c.daily_limit, 50u);
  EXPECT_EQ(c.ttl_secs, 3600u);
  EXPECT_EQ(c.deny_cooldown_secs, 600u);
  EXPECT_EQ(c.max_leases_per_secret, 3u);
  EXPECT_EQ(c.process_check, "off");
  EXPECT_TRUE(c.allowed_processes.empty());
  EXPECT_TRUE(c.allow_api_keys);
  EXPECT_FALSE(c.allow_site_passwords);
  EXPECT_TRUE(c.allow_notes);
  EXPECT_TRUE(c.auto_allow.empty());
  EXPECT_TRUE(c.bridge_enabled);
}

TEST_F(ConfigStore, MissingKeysTakeTheirDefaultsAndUnknownKeysAreIgnored) {
  write_config(R"({"daily_limit": 5, "colour": "blue", "Ttl_secs": 1, "allowed_processes": ["code.exe"]})");
  AgentConfig expected;
  expected.daily_limit = 5;
  expected.allowed_processes = {"code.exe"};
  EXPECT_EQ(load_config(vault()), expected);
}

TEST_F(ConfigStore, AnyUnreadableFileMakesEveryFieldDefault) {
  // Each file also holds a correct `ttl_secs`, which must be lost with the rest.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"negative number", R"({"ttl_secs": 7, "daily_limit": -1})"},
      {"fraction", R"({"ttl_secs": 7, "daily_limit": 5.0})"},
      {"number as string", R"({"ttl_secs": 7, "daily_limit": "5"})"},
      {"null", R"({"ttl_secs": 7, "daily_limit": null})"},
      {"too large", R"({"ttl_secs": 7, "daily_limit": 18446744073709551616})"},
      {"list with a number", R"({"ttl_secs": 7, "allowed_processes": ["a", 1]})"},
      {"boolean as number", R"({"ttl_secs": 7, "bridge_enabled": 1})"},
      {"mode as number", R"({"ttl_secs": 7, "process_check": 1})"},
      {"unknown mode, a typo of strict", R"({"ttl_secs": 7, "process_check": "strikt"})"},
      {"strict with a space", R"({"ttl_secs": 7, "process_check": " strict"})"},
      {"repeated key", R"({"ttl_secs": 7, "daily_limit": 5, "daily_limit": 5})"},
      {"byte-order mark", "\xEF\xBB\xBF{\"ttl_secs\": 7}"},
      {"trailing text", R"({"ttl_secs": 7} x)"},
      {"two values", R"({"ttl_secs": 7} {})"},
      {"not an object", R"("ttl_secs")"},
      {"not UTF-8", "{\"ttl_secs\": 7, \"process_check\": \"\xFF\"}"},
      {"empty file", ""},
      {"larger than 16 MiB", "{\"ttl_secs\": 7}" + std::string((16u << 20) - 14, ' ')},
  };
  for (const auto& c : cases) {
    write_config(c.text);
    EXPECT_EQ(load_config(vault()), AgentConfig{}) << c.name;
  }
}

TEST_F(ConfigStore, ProcessCheckTakesOffStrictOrEmptyInAnyLetterCase) {
  for (const std::string mode : {"off", "OFF", "", "strict", "Strict", "STRICT"}) {
    write_config(R"({"ttl_secs": 7, "process_check": ")" + mode + "\"}");
    const auto config = read_config_file(vault());
    ASSERT_TRUE(config) << mode;
    EXPECT_EQ(config->process_check, mode);
  }
  write_config(R"({"process_check": "strikt"})");
  const auto typo = read_config_file(vault());
  ASSERT_FALSE(typo);
  EXPECT_EQ(typo.error().reason, R"(process_check "strikt" is neither "off" nor "strict")");
}

TEST_F(ConfigStore, JsonWhiteSpaceAroundTheObjectIsAccepted) {
  write_config(" \t\r\n{\"ttl_secs\": 7}\r\n ");
  EXPECT_EQ(load_config(vault()).ttl_secs, 7u);
  write_config("{\"ttl_secs\": 7}" + std::string((16u << 20) - 15, ' '));  // 16 MiB exactly
  EXPECT_EQ(load_config(vault()).ttl_secs, 7u);
}

TEST_F(ConfigStore, SaveAfterLoadingNothingWritesAllTwelveKeysInDeclaredOrder) {
  ASSERT_TRUE(save_config(vault(), load_config(vault())));
  EXPECT_EQ(dir.read("vault.agent-config.json"),
            "{\n"
            "  \"daily_limit\": 50,\n"
            "  \"ttl_secs\": 3600,\n"
            "  \"deny_cooldown_secs\": 600,\n"
            "  \"max_leases_per_secret\": 3,\n"
            "  \"process_check\": \"off\",\n"
            "  \"allowed_processes\": [],\n"
            "  \"allow_api_keys\": true,\n"
            "  \"allow_site_passwords\": false,\n"
            "  \"allow_notes\": true,\n"
            "  \"auto_allow\": [],\n"
            "  \"bridge_enabled\": true,\n"
            "  \"approval_wait_secs\": 0\n"
            "}");
}

TEST_F(ConfigStore, SavedConfigurationReadsBackEqual) {
  AgentConfig c;
  c.daily_limit = 18446744073709551615ull;
  c.process_check = "Strict";
  c.allowed_processes = {"code.exe", "C:\\Программы\\agent.exe"};
  c.allow_site_passwords = true;
  c.auto_allow = {"db", "\"quoted\""};
  c.bridge_enabled = false;
  c.approval_wait_secs = 45;
  ASSERT_TRUE(save_config(vault(), c));
  EXPECT_EQ(load_config(vault()), c);
  EXPECT_NE(dir.read("vault.agent-config.json")->find("Программы"), std::string::npos) << "non-ASCII is not escaped";
}

TEST_F(ConfigStore, SetDailyLimitKeepsTheOtherFieldsAndWritesThemAll) {
  write_config(R"({"ttl_secs": 9})");
  ASSERT_TRUE(set_daily_limit(vault(), 0));
  AgentConfig expected;
  expected.daily_limit = 0;
  expected.ttl_secs = 9;
  EXPECT_EQ(load_config(vault()), expected);
  EXPECT_NE(dir.read("vault.agent-config.json")->find("\"bridge_enabled\": true"), std::string::npos);
}

TEST_F(ConfigStore, WriteFailureNamesTheStore) {
  // A folder where the file should be: the rename over it fails.
  std::filesystem::create_directory(dir.file("vault.agent-config.json"));
  const auto saved = save_config(vault(), AgentConfig{});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("write config: ")) << saved.error();
  EXPECT_TRUE(saved.error().ends_with(")")) << saved.error();
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
}

TEST(AgentName, ComesFromTheEnvironmentUnchanged) {
  const struct {
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {std::nullopt, "unknown-agent"},
      {"", ""},
      {" claude ", " claude "},
      {testing::kNotUnicodeEnvValue, "unknown-agent"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("KESTRUNE_AGENT_NAME", c.value);
    EXPECT_EQ(resolve_agent_name(), c.expected) << c.value.value_or("(unset)");
  }
}

TEST(EnvAllowList, SplitsAtCommasTrimsAndDropsEmptyPieces) {
  const struct {
    std::optional<std::string> value;
    std::vector<std::string> expected;
  } cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"a,b", {"a", "b"}},
      {" a ,\tb\t,", {"a", "b"}},
      {",, ,\xC2\xA0,c", {"c"}},  // a no-break space alone is white space too
      {"x y, z", {"x y", "z"}},
      {"\xE2\x80\x83"
       "db"
       "\xE2\x80\x83",
       {"db"}},
      {testing::kNotUnicodeEnvValue + std::string("db"), {}},  // not valid text: as if unset
  };
  for (const auto& c : cases) {
    ScopedEnv env("KESTRUNE_AGENT_ALLOW", c.value);
    EXPECT_EQ(env_allow_list(), c.expected) << c.value.value_or("(unset)");
  }
}

TEST_F(ConfigStore, AutoAllowComesFromTheEnvironmentOrTheConfigurationByteForByte) {
  write_config(R"({"auto_allow": ["cfg", "Mixed"]})");
  ScopedEnv env("KESTRUNE_AGENT_ALLOW", " env ,other");
  ScopedEnv name("KESTRUNE_AGENT_NAME", "ed");
  const PolicySnapshot policy = read_policy(vault());
  EXPECT_EQ(policy.agent, "ed");
  EXPECT_TRUE(policy.auto_allowed("env"));
  EXPECT_TRUE(policy.auto_allowed("other"));
  EXPECT_TRUE(policy.auto_allowed("cfg"));
  EXPECT_TRUE(policy.auto_allowed("Mixed"));
  EXPECT_FALSE(policy.auto_allowed(" env"));
  EXPECT_FALSE(policy.auto_allowed("mixed"));
  EXPECT_FALSE(policy.auto_allowed(""));
  // The environment's list on its own, as the console's get asks it with a vault.
  EXPECT_TRUE(policy.in_env_allow_list("other"));
  EXPECT_FALSE(policy.in_env_allow_list("cfg"));

  // What was read is what the decision goes by: a file rewritten meanwhile is not half seen.
  write_config(R"({"auto_allow": ["new"], "daily_limit": 1})");
  EXPECT_TRUE(policy.auto_allowed("cfg"));
  EXPECT_FALSE(policy.auto_allowed("new"));
  EXPECT_EQ(policy.config.daily_limit, 50u);
  EXPECT_TRUE(read_policy(vault()).auto_allowed("new"));
}

TEST(Category, UrlAndNotesDecideUnderTheSwitches) {
  AgentConfig defaults;
  AgentConfig sites_only;
  sites_only.allow_api_keys = false;
  sites_only.allow_site_passwords = true;
  AgentConfig no_notes;
  no_notes.allow_notes = false;
  AgentConfig sites_without_notes = sites_only;
  sites_without_notes.allow_notes = false;
  const struct {
    const char* name;
    const AgentConfig& config;
    std::string url;
    std::string notes;
    bool expected;
  } cases[] = {
      {"api key", defaults, "", "", true},
      {"api key with notes", defaults, "", "note", true},
      {"url of spaces is an api key", defaults, "   ", "", true},
      {"site password", defaults, "https://x", "", false},
      {"site password allowed", sites_only, "https://x", "", true},
      {"api key closed", sites_only, "", "", false},
      {"notes closed", no_notes, "", "note", false},
      {"blank notes are no notes", no_notes, "", " \n\t", true},
      {"notes closed for a site too", sites_without_notes, "https://x", "n", false},
  };
  for (const auto& c : cases) {
    vault::Item item = vault::new_item("id", "title");
    item.url = c.url;
    item.notes = c.notes;
    EXPECT_EQ(category_allowed(c.config, item), c.expected) << c.name;
  }
}

// Whether an item may go to an agent at all is one rule, asked alike of a decrypted item and of
// its summary (what the index and a sealed catalogue hold): its own flag first, then the agents it
// is shared with, then its category. The agent "ed" asks.
TEST(Category, AnItemIsOpenToAnAgentOnlyWhenSharedWithItAndOfAnOpenCategory) {
  AgentConfig defaults;
  using Agents = std::optional<std::vector<std::string>>;
  const struct {
    const char* name;
    bool agent_allow;
    std::string url;
    Agents agents;
    ItemStanding expected;
  } cases[] = {
      {"shared api key", true, "", std::nullopt, ItemStanding::kOpen},
      {"shared site password", true, "https://x", std::nullopt, ItemStanding::kClosedCategory},
      {"unshared api key", false, "", std::nullopt, ItemStanding::kNotShared},
      {"unshared site password: the flag is asked first", false, "https://x", std::nullopt, ItemStanding::kNotShared},
      {"shared with ed among others", true, "", Agents{{"bo", "ed"}}, ItemStanding::kOpen},
      {"shared with bo only", true, "", Agents{{"bo"}}, ItemStanding::kNotForAgent},
      {"names compare byte for byte", true, "", Agents{{"Ed", "ed "}}, ItemStanding::kNotForAgent},
      {"an empty list: no agent", true, "", Agents{std::vector<std::string>{}}, ItemStanding::kNotForAgent},
      {"unshared, though listed: the flag first", false, "", Agents{{"ed"}}, ItemStanding::kNotShared},
      {"listed, closed category: the list before it", true, "https://x", Agents{{"bo"}}, ItemStanding::kNotForAgent},
      {"listed and of a closed category", true, "https://x", Agents{{"ed"}}, ItemStanding::kClosedCategory},
  };
  for (const auto& c : cases) {
    vault::Item item = vault::new_item("id", "title");
    item.agent_allow = c.agent_allow;
    item.url = c.url;
    item.agent_policy.agents = c.agents;
    const vault::ItemSummary summary{"title", c.agent_allow, !c.url.empty(), false, "id", item.agent_policy};
    EXPECT_EQ(item_standing(defaults, "ed", item), c.expected) << c.name;
    EXPECT_EQ(item_standing(defaults, "ed", summary), c.expected) << c.name;
  }
}

TEST_F(ConfigStore, BridgeIsUsedOnlyWithoutPasswordWhenEnabledAndATokenExists) {
  ScopedEnv no_password("KESTRUNE_PASSWORD", std::nullopt);
  EXPECT_FALSE(use_bridge(vault())) << "no token file";
  dir.write("vault.agent-bridge.token", "token\n");
  EXPECT_TRUE(use_bridge(vault()));
  {
    ScopedEnv empty_password("KESTRUNE_PASSWORD", "");
    EXPECT_FALSE(use_bridge(vault())) << "an empty password still chooses the vault";
  }
  write_config(R"({"bridge_enabled": false})");
  EXPECT_FALSE(use_bridge(vault()));
}

}  // namespace
}  // namespace kestrune::policy
