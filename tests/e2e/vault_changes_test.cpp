// A server runs for days while its owner changes the vault with kestrune-vault: every change must
// reach the next request, answered as a freshly started server would answer it, and a vault the
// server's key no longer opens must be refused rather than served from what the server held.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "policy/pending.hpp"
#include "tools_fixture.hpp"
#include "vault_fixtures.hpp"

namespace kestrune {
namespace {

using testing::granted;
using testing::kInternalError;
using testing::kNotFound;
using testing::McpSession;
using testing::refused;
using testing::RunResult;
using testing::test_item;
using testing::ToolAnswer;
using testing::ToolsSandbox;

constexpr std::string_view kNoLongerOpens =
    "the vault changed and can no longer be opened with this key; restart the server";

// kestrune-vault run by the owner on the sandbox's vault, the value (if any) on standard input.
RunResult owner(ToolsSandbox& box, std::vector<std::string> args, const std::string& stdin_text = {},
                std::optional<std::uint64_t> file_size_limit = std::nullopt) {
  return box.run_owner(std::move(args), stdin_text, file_size_limit);
}

void expect_owner_ok(const RunResult& result) { EXPECT_EQ(result.status, 0) << result.err; }

TEST(VaultChanges, EachOwnerChangeReachesTheRunningServerAsAFreshServerSeesIt) {
  ToolsSandbox box;
  box.write_vault({test_item("SVC_TOKEN", "old-value", true), test_item("NOTE_KEY", "note-value", true),
                   test_item("LATER", "later-value", false)});
  box.write_grants({"SVC_TOKEN", "LATER"}, 3600);
  McpSession server = box.serve();
  ASSERT_EQ(server.get_secret("SVC_TOKEN"), granted("old-value"));
  ASSERT_EQ(server.listed_names(), (std::vector<std::string>{"NOTE_KEY", "SVC_TOKEN"}));

  struct Step {
    const char* what;
    std::vector<std::string> args;
    std::string stdin_text;
    std::string secret;
    ToolAnswer expected;
    std::vector<std::string> listed;
  };
  const std::vector<Step> steps = {
      {"a replaced value is the one handed out",
       {"add", "SVC_TOKEN", "--replace"},
       "new-value",
       "SVC_TOKEN",
       granted("new-value"),
       {"NOTE_KEY", "SVC_TOKEN"}},
      {"an unshared item is not handed out, even under a live grant",
       {"unshare", "SVC_TOKEN"},
       "",
       "SVC_TOKEN",
       refused(kNotFound, "secret not found"),
       {"NOTE_KEY"}},
      {"a removed item is not found and queues nothing",
       {"remove", "NOTE_KEY"},
       "",
       "NOTE_KEY",
       refused(kNotFound, "secret not found"),
       {}},
      {"a newly shared item is handed out under its grant",
       {"share", "LATER"},
       "",
       "LATER",
       granted("later-value"),
       {"LATER"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    expect_owner_ok(owner(box, step.args, step.stdin_text));
    EXPECT_EQ(server.get_secret(step.secret), step.expected);
    EXPECT_EQ(server.listed_names(), step.listed);
    // The same question to a server started now.
    McpSession fresh = box.serve();
    EXPECT_EQ(fresh.get_secret(step.secret), step.expected);
    EXPECT_EQ(fresh.listed_names(), step.listed);
    fresh.finish();
  }
  EXPECT_EQ(policy::load_pending(box.vault_path()), std::vector<policy::PendingRequest>{})
      << "a removed or unshared item never becomes a request the human could approve";
  EXPECT_EQ(server.finish().status, 0);
}

TEST(VaultChanges, AKeyThatNoLongerOpensTheVaultIsRefusedUntilTheServerIsRestarted) {
  // Opened with the master password: a new password leaves the server's one behind.
  ToolsSandbox box;
  box.write_vault({test_item("db", "s3cret", true)});
  box.write_grant("db", 3600);
  McpSession server = box.serve();
  ASSERT_EQ(server.get_secret("db"), granted("s3cret"));

  // Run without --no-rekey, unlike the passwd in the agent key test below; the new password comes
  // on standard input.
  expect_owner_ok(owner(box, {"passwd"}, "a new master password\n"));
  const ToolAnswer refusal = refused(kInternalError, kNoLongerOpens);
  EXPECT_EQ(server.get_secret("db"), refusal);
  // Listing is refused as well, and the grant on db is still within its 3600 seconds, so neither
  // refusal is about permission.
  EXPECT_EQ(server.list_secrets(), refusal);
  EXPECT_EQ(server.get_secret("db"), refusal) << "it stays refused, and never serves what it held";
  EXPECT_EQ(server.finish().status, 0);
}

TEST(VaultChanges, AReplacedAgentKeyEndsTheOldOneInARunningServer) {
  ToolsSandbox box;
  // The data key is kept so that a second agent key can be wrapped around the same one later in
  // the test.
  const auto data_key = box.write_vault({test_item("db", "s3cret", true)});
  testing::write_agent_key_file(box.vault_path(), data_key, "first agent key");
  // Leaves the agent key as the server's only way in. This must come before serve(), since a
  // running process keeps the environment it was started with.
  box.env().erase("KESTRUNE_PASSWORD");
  box.env()["KESTRUNE_AGENT_KEY"] = "first agent key";
  box.write_grant("db", 3600);
  McpSession server = box.serve();
  ASSERT_EQ(server.get_secret("db"), granted("s3cret"));

  // The master password changes: the agent key's own wrap of the data key does not.
  expect_owner_ok(owner(box, {"passwd", "--no-rekey"}, "a new master password\n"));
  EXPECT_EQ(server.get_secret("db"), granted("s3cret"));

  // Only the key file changes here; the vault and its data key stay as they were. The server still
  // holds "first agent key", so it has to notice the new key file to refuse.
  testing::write_agent_key_file(box.vault_path(), data_key, "second agent key");
  EXPECT_EQ(server.get_secret("db"), refused(kInternalError, kNoLongerOpens));
  EXPECT_EQ(server.finish().status, 0);
}

TEST(VaultChanges, ANewDataKeyEndsAFullAccessKeyInARunningServerUnlessItIsKept) {
  ToolsSandbox box;
  const auto data_key = box.write_vault({test_item("db", "s3cret", true)});
  testing::write_agent_key_file(box.vault_path(), data_key, "full agent key");
  box.env().erase("KESTRUNE_PASSWORD");
  box.env()["KESTRUNE_AGENT_KEY"] = "full agent key";
  box.write_grant("db", 3600);
  McpSession server = box.serve();
  ASSERT_EQ(server.get_secret("db"), granted("s3cret"));

  // Kept: wrapped again for the new key with the agent key the owner gives (the environment here).
  const RunResult kept = owner(box, {"rekey", "--keep-full-access"});
  EXPECT_EQ(kept.out,
            "new data key: 1 item encrypted again, so an old full-access agent key or an old copy of the vault opens "
            "nothing added or changed from now on\n"
            "the full-access agent key still works\n")
      << kept.err;
  // The data key the server first unwrapped is now out of date, so this answer needs the rewritten
  // key file opened again with the unchanged agent key.
  EXPECT_EQ(server.get_secret("db"), granted("s3cret"));

  // KESTRUNE_AGENT_KEY is still in the owner's environment, so the missing flag alone makes the
  // difference from the run above.
  const RunResult dropped = owner(box, {"rekey"});
  EXPECT_EQ(dropped.err, "note: the full-access agent key " + box.dir().file("vault.agent-key.json") +
                             " was removed: it opened only the old data key (kestrune-vault agent-key makes a sealed "
                             "one; --keep-full-access keeps it, with the key in KESTRUNE_AGENT_KEY)\n");
  EXPECT_FALSE(box.dir().exists("vault.agent-key.json"));
  EXPECT_EQ(server.get_secret("db"), refused(kInternalError, kNoLongerOpens));
  EXPECT_EQ(server.finish().status, 0);
}

// agent-key --replace reads and checks all it needs before it writes anything: a sealed-values file
// it cannot read leaves the old key, and everything sealed to it, as they were. A sealed-values
// file that cannot be written once the new key file was leaves them so too: the key file is put
// back.
TEST(VaultChanges, AFailedAgentKeyReplacementLeavesTheOldKeyWorking) {
  ToolsSandbox box;
  // Shared items enough that the new catalogue is many times the key file's size.
  std::vector<vault::Item> items{test_item("db", "s3cret", true)};
  for (int i = 0; i < 10; ++i)
    items.push_back(test_item("a-shared-item-with-a-long-title-" + std::to_string(i), "v", true));
  const auto data_key = box.write_vault(items);
  testing::write_sealed_agent_key(box.vault_path(), data_key, "sealed agent key", {"db"});
  policy::AgentConfig config;
  config.auto_allow = {"db"};
  box.write_config(config);
  box.env().erase("KESTRUNE_PASSWORD");
  box.env()["KESTRUNE_AGENT_KEY"] = "sealed agent key";
  McpSession server = box.serve();
  ASSERT_EQ(server.get_secret("db"), granted("s3cret"));
  const std::string sealed_path = box.dir().file("vault.agent-sealed.json");
  const std::string sealed = box.dir().read("vault.agent-sealed.json").value();
  const std::string key_file = box.dir().read("vault.agent-key.json").value();
  const std::string vault_text = box.dir().read("vault.json").value();

  // Writes limited to a size the key file fits in and the new catalogue does not.
  const std::uint64_t key_file_fits = 2 * key_file.size();
  enum class Fault { kNotJson, kFolder, kWriteFails };
  const struct {
    const char* what;
    Fault fault;
    std::string err_start;
  } cases[] = {
      {"not JSON", Fault::kNotJson, "error: parse sealed values: "},
      {"a folder in its place", Fault::kFolder, "error: read sealed values: " + sealed_path},
      {"its write fails after the key file's", Fault::kWriteFails, "error: write " + sealed_path + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef _WIN32
    if (c.fault == Fault::kWriteFails) continue;  // no limit on a file's size to set
#endif
    std::filesystem::remove(sealed_path);
    if (c.fault == Fault::kFolder)
      std::filesystem::create_directory(sealed_path);
    else
      box.dir().write("vault.agent-sealed.json", c.fault == Fault::kNotJson ? std::string("not JSON") : sealed);
    // Without a new data key the vault is not written, so the limit fails the write after the key
    // file's, which is then put back.
    const RunResult replaced = c.fault == Fault::kWriteFails
                                   ? owner(box, {"agent-key", "--replace", "--no-rekey"}, {}, key_file_fits)
                                   : owner(box, {"agent-key", "--replace"});
    EXPECT_EQ(replaced.status, 1);
    // Where no credential store answers the key is printed before the files are written, and said
    // to be of no use when they could not be; a stored one is taken back out of the store.
    if (replaced.out.empty()) {
      EXPECT_TRUE(replaced.err.starts_with(c.err_start)) << replaced.err;
    } else {
      EXPECT_TRUE(replaced.out.starts_with("KESTRUNE_AGENT_KEY=")) << replaced.out;
      EXPECT_NE(replaced.err.find("\n" + c.err_start), std::string::npos) << replaced.err;
      EXPECT_TRUE(replaced.err.ends_with("; the key printed above was not put in place (nothing was changed)\n"))
          << replaced.err;
    }
    EXPECT_EQ(box.dir().read("vault.agent-key.json"), key_file);
    EXPECT_EQ(box.dir().read("vault.json"), vault_text);
    if (c.fault == Fault::kWriteFails) {
      EXPECT_EQ(box.dir().read("vault.agent-sealed.json"), sealed);
    }

    std::filesystem::remove(sealed_path);
    box.dir().write("vault.agent-sealed.json", sealed);
    EXPECT_EQ(server.get_secret("db"), granted("s3cret"));
  }
  McpSession fresh = box.serve();
  EXPECT_EQ(fresh.get_secret("db"), granted("s3cret"));
  EXPECT_EQ(fresh.finish().status, 0);
  EXPECT_EQ(server.finish().status, 0);
}

}  // namespace
}  // namespace kestrune
