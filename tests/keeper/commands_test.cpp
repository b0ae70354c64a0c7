// kestrune-vault run as its owner would: what each command prints, writes and refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "keeper_box.hpp"
#include "kestrune_version.hpp"
#include "platform/files.hpp"
#include "test_os.hpp"
#include "vault/items.hpp"
#include "vault/unlock.hpp"
#include "vault/vault_file.hpp"
#include "vault_fixtures.hpp"

namespace kestrune::keeper {
namespace {

using testing::RunResult;

void expect_ok(const RunResult& result, const std::string& out) {
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

// Every readable item of the vault, as the server would read it.
std::vector<vault::Item> items_of(const KeeperBox& box) {
  auto vault = vault::read_vault_file(box.vault_path());
  EXPECT_TRUE(vault.has_value()) << vault.error();
  auto key = vault::unlock_with_password(*vault, kOwnerPassword);
  EXPECT_TRUE(key.has_value());
  std::vector<vault::Item> items;
  vault::for_each_readable_item(*vault, *key, [&](std::size_t, vault::Item&& item) {
    items.push_back(std::move(item));
    return true;
  });
  return items;
}

TEST(KeeperCommands, CreateAddListShow) {
  KeeperBox box;
  expect_ok(box.run({"create"}),
            "created " + box.vault_path() + " (no items yet: add one with kestrune-vault add <title>)\n");
  expect_ok(box.run({"list"}), "no items\nagent key: none\n");

  expect_ok(box.run({"add", "OPENAI_API_KEY", "--share"}, "sk-live-1\n"),
            "added OPENAI_API_KEY (shared with agents)\n");
  expect_ok(box.run({"add", "bank", "--username", "me", "--url", " https://bank.example ", "--notes", "PIN 1"},
                    "two\nlines\n\n"),
            "added bank\n");
  expect_ok(box.run({"add", "plain note", "--notes", "x"}, "no line feed"), "added plain note\n");

  expect_ok(box.run({"list"}),
            "OPENAI_API_KEY\tshared\tAPI key\n"
            "bank\tnot shared\tsite password with notes\n"
            "plain note\tnot shared\tAPI key with notes\n"
            "agent key: none\n");
  // Only one final line feed is the terminal's; the rest belongs to the value.
  expect_ok(box.run({"show", "bank"}), "two\nlines\n\n");
  expect_ok(box.run({"show", "plain note"}), "no line feed\n");

  const std::vector<vault::Item> items = items_of(box);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].password, "sk-live-1");
  EXPECT_TRUE(items[0].agent_allow);
  EXPECT_EQ(items[1].username, "me");
  EXPECT_EQ(items[1].url, " https://bank.example ");
  EXPECT_FALSE(items[1].agent_allow);
  EXPECT_TRUE(std::regex_match(items[1].updated_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << items[1].updated_at;
  const std::set<std::string> ids{items[0].id, items[1].id, items[2].id};
  EXPECT_EQ(ids.size(), 3u) << "every item gets its own id";
  EXPECT_TRUE(
      std::regex_match(items[0].id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << items[0].id;
}

TEST(KeeperCommands, ExistingTitleIsReplacedOnlyOnRequestAndKeepsItsIdAndFields) {
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);
  ASSERT_EQ(box.run({"add", "db", "--username", "app", "--share"}, "old").status, 0);
  const std::string before = box.vault_text();
  const std::string id = items_of(box).at(0).id;

  const RunResult refused = box.run({"add", "db"}, "new");
  EXPECT_EQ(refused.err, "error: an item titled db exists (--replace changes its value)\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(box.vault_text(), before);

  expect_ok(box.run({"add", "db", "--replace", "--url", "db.example"}, "new"), "replaced db\n");
  const std::vector<vault::Item> after = items_of(box);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, id);
  EXPECT_EQ(after[0].password, "new");
  EXPECT_EQ(after[0].username, "app") << "fields not given stay";
  EXPECT_EQ(after[0].url, "db.example");
  EXPECT_TRUE(after[0].agent_allow) << "replacing a value does not unshare it";

  expect_ok(box.run({"unshare", "db"}), "unshared db\n");
  EXPECT_FALSE(items_of(box)[0].agent_allow);
  expect_ok(box.run({"share", "db"}), "shared db\n");
  EXPECT_TRUE(items_of(box)[0].agent_allow);
  expect_ok(box.run({"remove", "db"}), "removed db\n");
  EXPECT_TRUE(items_of(box).empty());
}

// Run-only is kept in the item's payload, beside what other programs wrote there: share --run-only
// sets it (and shares), unshare --run-only lifts only it, and unshare and share leave it as it is.
TEST(KeeperCommands, ShareRunOnlyIsKeptInThePayloadAndLiftedOnItsOwn) {
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);
  ASSERT_EQ(box.run({"add", "deploy"}, "v-1").status, 0);
  expect_ok(box.run({"share", "deploy", "--run-only"}), "shared for kestrune-mcp run only: deploy\n");
  vault::Item item = items_of(box).at(0);
  EXPECT_TRUE(item.agent_allow);
  EXPECT_TRUE(item.agent_policy.run_only);
  expect_ok(box.run({"list"}), "deploy\tshared for run only\tAPI key\nagent key: none\n");

  expect_ok(box.run({"unshare", "deploy"}), "unshared deploy\n");
  item = items_of(box).at(0);
  EXPECT_FALSE(item.agent_allow);
  EXPECT_TRUE(item.agent_policy.run_only) << "unsharing keeps the owner's rule for a later share";
  expect_ok(box.run({"share", "deploy"}), "shared deploy\n");
  EXPECT_TRUE(items_of(box).at(0).agent_policy.run_only);

  expect_ok(box.run({"unshare", "deploy", "--run-only"}), "no longer run only: deploy\n");
  item = items_of(box).at(0);
  EXPECT_TRUE(item.agent_allow) << "lifting run-only keeps the item shared";
  EXPECT_TRUE(item.agent_policy.is_default());
  EXPECT_EQ(item.password, "v-1");
  const RunResult refused = box.run({"share", "nothing", "--run-only"});
  EXPECT_EQ(refused.err, "error: no item titled nothing\n");
  EXPECT_EQ(refused.status, 1);
}

// The agents an item is shared with are kept in its payload beside run-only: share --agent sets the
// list (each name once, as given; repeated: a new list), share and unshare keep it, --any-agent lifts it.
TEST(KeeperCommands, ShareAgentKeepsTheListInThePayloadBesideRunOnly) {
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);
  ASSERT_EQ(box.run({"add", "deploy"}, "v-1").status, 0);
  using Agents = std::optional<std::vector<std::string>>;
  expect_ok(box.run({"share", "deploy", "--agent", "ed", "--agent", "cl\u0430ude", "--agent", "ed"}),
            "shared with agents ed, cl\\u0430ude only: deploy\n");
  vault::Item item = items_of(box).at(0);
  EXPECT_TRUE(item.agent_allow);
  EXPECT_EQ(item.agent_policy.agents, (Agents{{"ed", "cl\u0430ude"}}));
  expect_ok(box.run({"list"}), "deploy\tshared with ed, cl\\u0430ude only\tAPI key\nagent key: none\n");

  expect_ok(box.run({"share", "deploy", "--run-only", "--agent", "bo"}),
            "shared for kestrune-mcp run only, with agent bo only: deploy\n");
  item = items_of(box).at(0);
  EXPECT_TRUE(item.agent_policy.run_only);
  EXPECT_EQ(item.agent_policy.agents, (Agents{{"bo"}})) << "a new list replaces the old";
  expect_ok(box.run({"unshare", "deploy"}), "unshared deploy\n");
  expect_ok(box.run({"share", "deploy"}), "shared deploy\n");
  EXPECT_EQ(items_of(box).at(0).agent_policy.agents, (Agents{{"bo"}})) << "share and unshare keep the list";
  expect_ok(box.run({"unshare", "deploy", "--run-only"}), "no longer run only: deploy\n");
  EXPECT_EQ(items_of(box).at(0).agent_policy.agents, (Agents{{"bo"}}));

  expect_ok(box.run({"share", "deploy", "--any-agent"}), "shared with every agent: deploy\n");
  item = items_of(box).at(0);
  EXPECT_TRUE(item.agent_allow);
  EXPECT_TRUE(item.agent_policy.is_default()) << "an emptied policy goes";

  const std::string before = box.vault_text();
  const std::string long_name(65, 'a');
  for (const auto& [args, error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"share", "deploy", "--agent", "ed", "--any-agent"}, "--agent and --any-agent cannot be given together"},
           {{"share", "deploy", "--agent", ""}, "an agent name must not be empty"},
           {{"share", "deploy", "--agent", long_name}, "an agent name is at most 64 bytes (" + long_name + ")"},
           {{"share", "deploy", "--agent", "ed\u200b"},
            "an agent name must not contain control or invisible characters (ed\\u200b)"},
           {{"share", "nothing", "--agent", "ed"}, "no item titled nothing"},
       }) {
    const RunResult refused = box.run(args);
    EXPECT_EQ(refused.err, "error: " + error + "\n") << args.back();
    EXPECT_EQ(refused.status, 1);
  }
  EXPECT_EQ(box.vault_text(), before) << "a refused share changes nothing";
}

struct BadInput {
  std::string name;
  std::vector<std::string> args;
  std::string stdin_text;
  std::string err;
};

TEST(KeeperCommands, BadInputGetsAClearErrorAndChangesNothing) {
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);
  ASSERT_EQ(box.run({"add", "db"}, "v").status, 0);
  const std::string before = box.vault_text();
  const std::string other = box.dir().file("other.json");
  box.dir().write("zw.env", "OPENAI_API_KEY\u200b=v\n");

  const std::vector<BadInput> cases{
      {"empty title", {"add", ""}, "v", "error: a title must not be empty\n"},
      {"tab in title",
       {"add", "a\tb"},
       "v",
       "error: a title must not contain control or invisible characters (a\\x09b)\n"},
      {"C1 control in title",
       {"add", "a\xC2\x85"},
       "v",
       "error: a title must not contain control or invisible characters (a\\x85)\n"},
      // Look-alikes of a real title: a zero width space, a soft hyphen, a line separator, a
      // right-to-left mark, a tag character beyond U+FFFF.
      {"zero width space in title",
       {"add", "OPENAI_API_KEY\u200b"},
       "v",
       "error: a title must not contain control or invisible characters (OPENAI_API_KEY\\u200b)\n"},
      {"soft hyphen in title",
       {"add", "PROD\u00ad_DB"},
       "v",
       "error: a title must not contain control or invisible characters (PROD\\u00ad_DB)\n"},
      {"line separator in title",
       {"add", "a\u2028b"},
       "v",
       "error: a title must not contain control or invisible characters (a\\u2028b)\n"},
      {"right-to-left mark in title",
       {"add", "\u200fdb"},
       "v",
       "error: a title must not contain control or invisible characters (\\u200fdb)\n"},
      {"tag character in title",
       {"add", "db\U000E0041"},
       "v",
       "error: a title must not contain control or invisible characters (db\\U000e0041)\n"},
      // import takes its titles from dotenv keys, which are ASCII letters, digits, "_", "." and "-".
      {"zero width space in an imported title",
       {"import", box.dir().file("zw.env")},
       "",
       "error: " + box.dir().file("zw.env") +
           " line 1: a key is letters, digits, \"_\", \".\" or \"-\", not starting with a digit\n"},
      {"unknown option", {"add", "x", "--password", "p"}, "v", "error: unknown option --password for add\n"},
      {"unknown command", {"rename", "db"}, "", "error: unknown command rename (see kestrune-vault --help)\n"},
      {"missing item", {"remove", "nope"}, "", "error: no item titled nope\n"},
      {"missing item to show", {"show", "nope"}, "", "error: no item titled nope\n"},
      {"create over a file",
       {"create"},
       "",
       "error: a file exists at " + box.vault_path() + " already; nothing was changed\n"},
      {"missing vault",
       {"list", "--vault", other},
       "",
       "error: no vault at " + other + " (create one with: kestrune-vault create --vault " + other + ")\n"},
  };
  for (const BadInput& c : cases) {
    const RunResult result = box.run(c.args, c.stdin_text);
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(box.vault_text(), before) << c.name;
  }
  EXPECT_FALSE(box.dir().exists("other.json"));
}

TEST(KeeperCommands, OnlyTheMasterPasswordOpensTheVaultHere) {
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);
  ASSERT_EQ(box.run({"add", "db"}, "v").status, 0);
  std::string before = box.vault_text();

  box.env()["KESTRUNE_PASSWORD"] = std::string(kOwnerPassword) + " ";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"add", "x"}, {"share", "db"}, {"show", "db"}, {"passwd"}}) {
    const RunResult wrong = box.run(args, "value\n");
    EXPECT_EQ(wrong.err, "error: wrong master password\n") << args[0];
    EXPECT_EQ(wrong.status, 1);
  }

  // An agent key, however valid, never stands in for the password: agents must not change the vault.
  box.env()["KESTRUNE_PASSWORD"] = std::string(kOwnerPassword);
  const std::string agent_key = box.run({"agent-key", "--print"}).out;
  before = box.vault_text();  // with the new data key the agent key came with
  box.env().erase("KESTRUNE_PASSWORD");
  box.env()["KESTRUNE_AGENT_KEY"] = agent_key.substr(agent_key.find('=') + 1, 43);
  const RunResult agent = box.run({"add", "x"}, "value");
  EXPECT_EQ(agent.err, "error: KESTRUNE_PASSWORD is not set and there is no terminal to ask for the master password\n");
  EXPECT_EQ(agent.status, 1);
  EXPECT_EQ(box.vault_text(), before);
}

TEST(KeeperCommands, ImportAddsSkipsOrReplacesAndAMalformedFileWritesNothing) {
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);
  ASSERT_EQ(box.run({"add", "B"}, "old-b").status, 0);
  box.dir().write("app.env", "# app\nexport A=1\nB=\"two\\nlines\"\nC='x=y'\n");

  expect_ok(box.run({"import", box.dir().file("app.env")}),
            "skipped B: an item with this title exists (--replace changes its value)\n"
            "imported " +
                box.dir().file("app.env") + ": 2 added, 0 replaced, 1 skipped\n");
  expect_ok(box.run({"show", "B"}), "old-b\n");
  expect_ok(box.run({"import", box.dir().file("app.env"), "--replace", "--share"}),
            "imported " + box.dir().file("app.env") + ": 0 added, 3 replaced, 0 skipped (shared with agents)\n");
  expect_ok(box.run({"list"}), "B\tshared\tAPI key\nA\tshared\tAPI key\nC\tshared\tAPI key\nagent key: none\n");
  expect_ok(box.run({"show", "B"}), "two\nlines\n");
  expect_ok(box.run({"show", "C"}), "x=y\n");

  const std::string before = box.vault_text();
  box.dir().write("bad.env", "D=4\nE='open\n");
  const RunResult bad = box.run({"import", box.dir().file("bad.env"), "--replace"});
  EXPECT_EQ(bad.err, "error: " + box.dir().file("bad.env") + " line 2: the single quote is not closed\n");
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(box.vault_text(), before);
}

// "list" once printed titles raw: an escape sequence, an OSC title or a carriage return in one
// reached the terminal. Titles made elsewhere (the desktop application) can hold anything.
TEST(KeeperCommands, ListShowsTitlesWithoutObeyingThem) {
  KeeperBox box;
  testing::write_test_vault(
      box.vault_path(),
      {testing::test_item("\x1b]0;owned\x07"
                          "db\r",
                          "v", true),
       testing::test_item("OPENAI_API_KEY\xe2\x80\x8b", "w", false), testing::test_item("a\tb", "x", false)},
      kOwnerPassword);
  expect_ok(box.run({"list"}),
            "\\x1b]0;owned\\x07db\\x0d\tshared\tAPI key\n"
            "OPENAI_API_KEY\\u200b\tnot shared\tAPI key\n"
            "a\\x09b\tnot shared\tAPI key\n"
            "agent key: none\n");
  // The value itself is printed as it is: "show" is for a pipe.
  expect_ok(box.run({"show", "a\tb"}), "x\n");
}

TEST(KeeperCommands, ImportReportsEveryProblemAtOnceAndReadsPemKeysAndByteOrderMarks) {
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);
  const std::string before = box.vault_text();
  const std::string bad = box.dir().file("bad.env");
  box.dir().write("bad.env", "\xEF\xBB\xBF# from an editor on Windows\r\nA=1\r\nB\r\nC=\"open\r\n");
  const RunResult problems = box.run({"import", bad});
  EXPECT_EQ(problems.err, "error: " + bad +
                              " line 3: expected KEY=VALUE\n"
                              "error: " +
                              bad + " line 4: the double quote is not closed\n");
  EXPECT_EQ(problems.out, "");
  EXPECT_EQ(problems.status, 1);

  // CR-only line ends would make one line, and one value that holds every other line.
  box.dir().write("old-mac.env", "A=1\rB=2\r");
  const RunResult merged = box.run({"import", box.dir().file("old-mac.env")});
  EXPECT_EQ(merged.err, "error: " + box.dir().file("old-mac.env") +
                            " line 1: a carriage return that does not end a line (line ends must be LF or CR LF)\n");
  EXPECT_EQ(merged.status, 1);
  EXPECT_EQ(box.vault_text(), before) << "nothing is imported from a file with problems";

  const std::string pem = "-----BEGIN PRIVATE KEY-----\nMIIBVQIBADANBg\n-----END PRIVATE KEY-----";
  box.dir().write("good.env",
                  "\xEF\xBB\xBF"
                  "A=1\r\nKEY=\"" +
                      pem + "\"\r\n");
  expect_ok(box.run({"import", box.dir().file("good.env")}),
            "imported " + box.dir().file("good.env") + ": 2 added, 0 replaced, 0 skipped\n");
  expect_ok(box.run({"show", "A"}), "1\n");
  expect_ok(box.run({"show", "KEY"}), pem + "\n");
  // From another tool, without a file in clear on the disk.
  expect_ok(box.run({"import", "-", "--replace"}, "A=2\nB=\"two\nlines\"\n"),
            "imported standard input: 1 added, 1 replaced, 0 skipped\n");
  expect_ok(box.run({"show", "B"}), "two\nlines\n");
  const RunResult piped_problem = box.run({"import", "-"}, "A=1\nnope\n");
  EXPECT_EQ(piped_problem.err, "error: standard input line 2: expected KEY=VALUE\n");
  EXPECT_EQ(piped_problem.status, 1);
}

TEST(KeeperCommands, AddRefusesAnEmptyValueUnlessAllowed) {
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);
  const std::string before = box.vault_text();
  for (const std::string piped : {"", "\n", "\r\n"}) {
    const RunResult refused = box.run({"add", "E"}, piped);
    EXPECT_EQ(refused.err, "error: the value is empty (--allow-empty stores an empty value)\n")
        << ::testing::PrintToString(piped);
    EXPECT_EQ(refused.status, 1);
  }
  EXPECT_EQ(box.vault_text(), before);
  expect_ok(box.run({"add", "E", "--allow-empty"}, "\n"), "added E\n");
  expect_ok(box.run({"show", "E"}), "\n");
}

TEST(KeeperCommands, SharingASitePasswordSaysAgentsDoNotSeeItUntilTheConfigurationAllowsIt) {
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);
  const std::string config = box.dir().file("vault.agent-config.json");
  const std::string hidden =
      "note: an item with a URL is a site password: agents are not offered it until allow_site_passwords is true in " +
      config + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases{
      {{"add", "bank", "--url", "https://bank.example", "--share"}, hidden},
      {{"add", "bank2", "--url", "https://bank.example"}, ""},  // not shared: nothing to wait for
      {{"add", "key", "--url", " ", "--share"}, ""},            // a blank URL is an API key
      {{"add", "key2", "--share"}, ""},
  };
  for (const Case& c : cases) {
    const RunResult result = box.run(c.args, "v");
    EXPECT_EQ(result.err, c.err) << c.args[1];
    EXPECT_EQ(result.status, 0) << c.args[1];
  }
  box.dir().write("vault.agent-config.json", R"({"allow_site_passwords": true})");
  const RunResult allowed = box.run({"add", "bank3", "--url", "https://bank.example", "--share"}, "v");
  EXPECT_EQ(allowed.err, "");
  EXPECT_EQ(allowed.out, "added bank3 (shared with agents)\n");
}

TEST(KeeperCommands, CreateMakesMissingFoldersForTheOwnerOnly) {
  KeeperBox box;
  const std::string deep = box.dir().file("new/deeper/vault.json");
  expect_ok(box.run({"create", "--vault", deep}),
            "created " + deep + " (no items yet: add one with kestrune-vault add <title>)\n");
  expect_ok(box.run({"list", "--vault", deep}), "no items\nagent key: none\n");
  namespace fs = std::filesystem;
  if (!testing::owner_only_unverifiable()) {
#ifndef _WIN32
    for (const char* folder : {"new", "new/deeper"}) {
      EXPECT_EQ(fs::status(box.dir().file(folder)).permissions(), fs::perms::owner_all) << folder;
    }
    EXPECT_EQ(testing::not_owner_only(deep), std::nullopt);
#endif
  }

  // A file where a folder should be: the system's error, and no password asked for nothing.
  box.dir().write("plain", "");
  const std::string blocked = box.dir().file("plain/vault.json");
  const RunResult refused = box.run({"create", "--vault", blocked});
#ifdef _WIN32
  constexpr int kNotAFolder = 267;  // ERROR_DIRECTORY
#else
  constexpr int kNotAFolder = 20;  // ENOTDIR
#endif
  EXPECT_EQ(refused.err,
            "error: create folder " + box.dir().file("plain") + ": " + platform::os_error_text(kNotAFolder) + "\n");
  EXPECT_EQ(refused.status, 1);
}

#ifndef _WIN32
// Others who may write the folder may delete or swap the vault kestrune-vault just wrote; it
// refuses such a folder as kestrune-mcp does, unless the sticky bit keeps others' hands off.
TEST(KeeperCommands, AVaultFolderOthersMayWriteIsRefusedUnlessItIsSticky) {
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);
  const std::string folder = box.dir().path();
  const std::string problem = "error: the vault folder " + folder +
                              " may be written by other users; make it writable by you only "
                              "(chmod go-w " +
                              folder + ") or set its sticky bit (chmod +t " + folder + ")\n";
  namespace fs = std::filesystem;
  const struct {
    fs::perms mode;
    bool refused;
  } cases[] = {{fs::perms(0777), true}, {fs::perms(0757), true}, {fs::perms(01777), false}, {fs::perms(0755), false}};
  for (const auto& c : cases) {
    fs::permissions(folder, c.mode);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, {"create", "--vault", box.dir().file("other.json")}}) {
      const RunResult result = box.run(args);
      EXPECT_EQ(result.err, c.refused ? problem : "") << std::oct << static_cast<unsigned>(c.mode) << " " << args[0];
      EXPECT_EQ(result.status, c.refused ? 1 : 0) << std::oct << static_cast<unsigned>(c.mode) << " " << args[0];
    }
    fs::remove(box.dir().file("other.json"));
  }
  fs::permissions(folder, fs::perms(0700));
}
#endif

TEST(KeeperCommands, HelpAndVersion) {
  KeeperBox box;
  const RunResult help = box.run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word :
       {"create", "add <title>", "import <dotenv file | ->", "--allow-empty", "remove", "unshare", "list", "show",
        "agent-key [--replace] [--full-access] [--print | --forget | --store] [--no-rekey]",
        "share <title> [--auto-allow] [--run-only] [--agent A]... [--any-agent]",
        "passwd [--no-rekey] [--keep-full-access]", "rekey [--keep-full-access]",
        "export [--format json|dotenv] [--yes] [title...]", "KESTRUNE_PASSWORD"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  expect_ok(box.run({"--version"}), "kestrune-vault " + std::string(kVersion) + "\n");
}

}  // namespace
}  // namespace kestrune::keeper
