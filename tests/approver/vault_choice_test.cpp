// Which vault the approver answers for, and what it says when none is there: --vault first, then
// KESTRUNE_VAULT, then the file chosen before; the first one given counts, and one that names no
// vault file is refused naming where it came from, never passed over for the next.
#include "approver/vault_choice.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kestrune::approver {
namespace {

TEST(ApproverVault, TheFirstSourceGivenCountsAndOneNamingNothingIsRefusedByName) {
  const std::set<std::string> files = {"a.json", "e.json", "r.json"};
  const auto exists = [&](const std::string& path) { return files.contains(path); };
  const struct {
    const char* what;
    VaultSources sources;
    std::string vault;    // empty: refused
    std::string refusal;  // its text
  } cases[] = {
      {"--vault", {"a.json", "e.json", "r.json"}, "a.json", ""},
      {"KESTRUNE_VAULT", {std::nullopt, "e.json", "r.json"}, "e.json", ""},
      {"chosen before", {std::nullopt, std::nullopt, "r.json"}, "r.json", ""},
      {"nothing",
       {},
       "",
       "No vault is set: KESTRUNE_VAULT is not set for your account, and no vault file was chosen before."},
      // A wrong setting is said, not passed over for a vault the person did not mean.
      {"--vault names nothing",
       {"gone.json", "e.json", "r.json"},
       "",
       "--vault names gone.json, and there is no vault file there."},
      {"KESTRUNE_VAULT names nothing",
       {std::nullopt, "C:\\Users\\me\\gone.json", "r.json"},
       "",
       "KESTRUNE_VAULT names C:\\Users\\me\\gone.json, and there is no vault file there."},
      {"the chosen one is gone",
       {std::nullopt, std::nullopt, "old.json"},
       "",
       "The vault chosen before is old.json, and there is no vault file there."},
      // A name made to spoof a second line of the refusal shows its line break escaped.
      {"a line break in the name",
       {std::nullopt, "x\nOK", std::nullopt},
       "",
       "KESTRUNE_VAULT names x\\x0aOK, and there is no vault file there."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto vault = approver_vault(c.sources, exists);
    if (c.vault.empty()) {
      ASSERT_FALSE(vault.has_value()) << *vault;
      EXPECT_EQ(vault.error(), c.refusal);
    } else {
      ASSERT_TRUE(vault.has_value()) << vault.error();
      EXPECT_EQ(*vault, c.vault);
    }
  }
}

}  // namespace
}  // namespace kestrune::approver
