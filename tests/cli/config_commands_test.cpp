// "config" and "set-limit" run as the user runs them.
#include <gtest/gtest.h>

#include <filesystem>

#include "run_binary.hpp"
#include "temp_dir.hpp"

namespace kestrune::cli {
namespace {

using testing::RunOptions;
using testing::RunResult;

constexpr const char* kConfigFile = "vault.agent-config.json";

class ConfigCommands : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) const {
    RunOptions options;
    options.args = args;
    options.cwd = dir.path();
    return testing::run_binary(options);
  }
  testing::TempDir dir;
};

TEST_F(ConfigCommands, ConfigPrintsTheSixLinesOfTheDefaults) {
  const RunResult result = run({"config"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "daily_limit=50\nttl_secs=3600\ndeny_cooldown_secs=600\nmax_leases_per_secret=3\n"
            "process_check=off\nallowed_processes=\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(ConfigCommands, ConfigPrintsStoredValuesAsTheyAre) {
  dir.write(kConfigFile, R"({"process_check": "Strict", "allowed_processes": ["code.exe", "C:\\a b\\x.exe"],
                             "daily_limit": 0, "ttl_secs": 18446744073709551615, "allow_notes": false})");
  const RunResult result = run({"config"});
  EXPECT_EQ(result.out,
            "daily_limit=0\nttl_secs=18446744073709551615\ndeny_cooldown_secs=600\nmax_leases_per_secret=3\n"
            "process_check=Strict\nallowed_processes=code.exe,C:\\a b\\x.exe\n");
}

TEST_F(ConfigCommands, SetLimitStoresTheNumberAndMakesEveryDefaultExplicit) {
  dir.write(kConfigFile, R"({"ttl_secs": 7})");
  const RunResult result = run({"set-limit", "+25"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "daily_limit set to 25\n");
  EXPECT_EQ(dir.read(kConfigFile),
            "{\n"
            "  \"daily_limit\": 25,\n"
            "  \"ttl_secs\": 7,\n"
            "  \"deny_cooldown_secs\": 600,\n"
            "  \"max_leases_per_secret\": 3,\n"
            "  \"process_check\": \"off\",\n"
            "  \"allowed_processes\": [],\n"
            "  \"allow_api_keys\": true,\n"
            "  \"allow_site_passwords\": false,\n"
            "  \"allow_notes\": true,\n"
            "  \"auto_allow\": [],\n"
            "  \"bridge_enabled\": true\n"
            "}");
}

TEST_F(ConfigCommands, SetLimitAcceptsOnlyAnOptionalPlusAndDigits) {
  const struct {
    std::string operand;
    std::string printed;
  } accepted[] = {
      {"0", "0"},
      {"007", "7"},
      {"+0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"+00018446744073709551615", "18446744073709551615"},
  };
  for (const auto& c : accepted) {
    const RunResult result = run({"set-limit", c.operand});
    EXPECT_EQ(result.status, 0) << c.operand;
    EXPECT_EQ(result.out, "daily_limit set to " + c.printed + "\n") << c.operand;
    EXPECT_TRUE(run({"config"}).out.starts_with("daily_limit=" + c.printed + "\n")) << c.operand;
  }
}

TEST_F(ConfigCommands, InvalidLimitIsAUsageErrorThatWritesNothing) {
  EXPECT_EQ(run({"set-limit", "-1"}).status, 1);
  EXPECT_FALSE(dir.exists(kConfigFile)) << "no file is created";
  const std::string original = R"({"daily_limit": 3,  "ttl_secs": 1})";
  dir.write(kConfigFile, original);
  for (const std::string operand :
       {"", "+", "-", "-0", "-1", "++1", "1e3", " 1", "1 ", "1,000", "1_000", "0x10", "18446744073709551616",
        "99999999999999999999999", "１２", "1.0"}) {
    const RunResult result = run({"set-limit", operand});
    EXPECT_EQ(result.status, 1) << "[" << operand << "]";
    EXPECT_EQ(result.out, "") << operand;
    EXPECT_EQ(result.err, "error: usage: set-limit <number>\n") << operand;
  }
  const RunResult missing = run({"set-limit"});
  EXPECT_EQ(missing.err, "error: usage: set-limit <number>\n");
  EXPECT_EQ(dir.read(kConfigFile), original);
}

TEST_F(ConfigCommands, SetLimitReplacesAnUnreadableFileWithDefaultsAndTheLimit) {
  dir.write(kConfigFile, R"({"ttl_secs": 7, "daily_limit": "5"})");
  ASSERT_EQ(run({"set-limit", "9"}).status, 0);
  EXPECT_EQ(run({"config"}).out,
            "daily_limit=9\nttl_secs=3600\ndeny_cooldown_secs=600\nmax_leases_per_secret=3\n"
            "process_check=off\nallowed_processes=\n");
}

TEST_F(ConfigCommands, SetLimitWriteFailureIsReported) {
  std::filesystem::create_directory(dir.file(kConfigFile));
  const RunResult result = run({"set-limit", "5"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("error: write config: ")) << result.err;
  EXPECT_TRUE(result.err.ends_with(")\n")) << result.err;
}

}  // namespace
}  // namespace kestrune::cli
