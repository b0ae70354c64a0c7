// A folder with a vault made by kestrune-vault, and a way to run kestrune-vault on it as the owner
// would: arguments, KESTRUNE_PASSWORD, standard input (never a terminal here).
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.hpp"
#include "temp_dir.hpp"

namespace kestrune::keeper {

inline constexpr std::string_view kOwnerPassword = "owner pass ✓";

class KeeperBox {
 public:
  KeeperBox() : vault_path_(dir_.file("vault.json")) { env_["KESTRUNE_PASSWORD"] = std::string(kOwnerPassword); }

  const testing::TempDir& dir() const { return dir_; }
  const std::string& vault_path() const { return vault_path_; }
  testing::Environment& env() { return env_; }

  // kestrune-vault `args` --vault {vault}, with `stdin_text` as standard input.
  testing::RunResult run(std::vector<std::string> args, const std::string& stdin_text = {}) const {
    args.push_back("--vault");
    args.push_back(vault_path_);
    return testing::run_binary(
        testing::RunOptions{.args = std::move(args), .env = env_, .stdin_text = stdin_text, .cwd = dir_.path()},
        testing::vault_binary_path());
  }

  // The vault file's text now (empty when there is none).
  std::string vault_text() const { return dir_.read("vault.json").value_or(""); }

 private:
  testing::TempDir dir_;
  std::string vault_path_;
  testing::Environment env_;
};

// The agent key from the one line "agent-key" prints.
inline std::string made_key(const testing::RunResult& made) {
  EXPECT_EQ(made.status, 0) << made.err;
  const std::string prefix = "KESTRUNE_AGENT_KEY=";
  EXPECT_TRUE(made.out.starts_with(prefix)) << made.out;
  return made.out.substr(prefix.size(), made.out.size() - prefix.size() - 1);
}

}  // namespace kestrune::keeper
