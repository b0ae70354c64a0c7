// kestrune-vault export and import as a person moving their secrets: what export writes, import
// reads back into a new vault as the same items, field for field (the owner's rules for agents and
// keys of other writers included); dotenv carries titles and values as far as it can; nothing is
// written without the master password and a confirmation typed at the terminal (or --yes).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "keeper_box.hpp"
#include "vault/items.hpp"
#include "vault/unlock.hpp"
#include "vault/vault_file.hpp"
#include "vault_fixtures.hpp"

namespace kestrune::keeper {
namespace {

using testing::RunResult;

constexpr std::string_view kWarning =
    "warning: what follows is plain text: every value in it can be read by whoever reads it or the file it goes to; "
    "keep it where you would keep the values themselves, and delete it when you no longer need it\n";
constexpr std::string_view kNoTerminal =
    "error: export asks for a confirmation at the terminal, and there is none (--yes writes without asking)\n";

// Every stored item's payload, decrypted, in file order.
std::vector<std::string> payloads_of(const KeeperBox& box) {
  const auto vault = vault::read_vault_file(box.vault_path());
  EXPECT_TRUE(vault.has_value());
  if (!vault) return {};
  const auto key = vault::unlock_with_password(*vault, kOwnerPassword);
  EXPECT_TRUE(key.has_value());
  std::vector<std::string> payloads;
  for (const vault::EncryptedItem& entry : vault->items)
    payloads.push_back(vault::open_item_payload(*key, entry).value());
  return payloads;
}

// A vault holding every kind of field: a shared API key with a user name and notes, a favorite site
// password over several lines, an item for run only by two named agents, an empty unshared value,
// a title beyond ASCII, and a payload with a key of another writer.
void write_full_vault(const KeeperBox& box) {
  vault::Item api = testing::test_item("OPENAI_API_KEY", "sk-live-1", true, "", "billing: team");
  api.updated_at = "2026-12-01T10:00:00Z";
  vault::Item site = testing::test_item("bank", "line one\nline \"two\" \\ end\n", false, " https://bank.example ");
  site.favorite = true;
  site.username = "me@example.com";
  vault::Item deploy = testing::test_item("deploy", "d-s3cret", true);
  deploy.agent_policy = {.run_only = true, .agents = std::vector<std::string>{"ed", "bo"}};
  vault::Item empty = testing::test_item("EMPTY", "", false);
  vault::Item accented = testing::test_item("caf\xC3\xA9", "v\xE2\x9C\x93", true);
  accented.agent_policy.agents = std::vector<std::string>{};
  const vault::SecretKey data_key =
      testing::write_test_vault(box.vault_path(), {api, site, deploy, empty, accented}, kOwnerPassword);
  auto vault = vault::read_vault_file(box.vault_path()).value();
  const std::string payload =
      R"({"id":"id-x","title":"X_TOTP","username":"u","password":"px","url":"","notes":"","updated_at":"",)"
      R"("favorite":false,"agent_allow":false,"totp":{"digits":6}})";
  vault::put_encrypted_item(vault, vault::seal_item_payload(data_key, "id-x", payload).value());
  ASSERT_TRUE(vault::write_vault_file(box.vault_path(), vault));
}

TEST(KeeperExport, ImportIntoANewVaultGivesTheSameItemsFieldForField) {
  KeeperBox from;
  write_full_vault(from);
  const RunResult exported = from.run({"export", "--yes"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.err, kWarning);
  const auto document = json::parse_ordered(exported.out);
  ASSERT_TRUE(document.has_value()) << "the export is one JSON document";
  EXPECT_EQ((*document)["kestrune_export"], 1);
  ASSERT_EQ((*document)["items"].size(), 6u);

  KeeperBox into;
  ASSERT_EQ(into.run({"create"}).status, 0);
  const RunResult imported = into.run({"import", "-"}, exported.out);
  EXPECT_EQ(imported.out, "imported standard input: 6 added, 0 replaced, 0 skipped\n");
  EXPECT_EQ(imported.status, 0) << imported.err;
  // The payloads themselves, byte for byte: every field, ids and times included, the agent
  // policy, and the other writer's key.
  EXPECT_EQ(payloads_of(into), payloads_of(from));
  const RunResult listed = into.run({"list"});
  EXPECT_EQ(listed.out,
            "OPENAI_API_KEY\tshared\tAPI key with notes\n"
            "bank\tnot shared\tsite password\n"
            "deploy\tshared for run only with ed, bo only\tAPI key\n"
            "EMPTY\tnot shared\tAPI key\n"
            "caf\xC3\xA9\tshared with no agent\tAPI key\n"
            "X_TOTP\tnot shared\tAPI key\n"
            "agent key: none\n");

  // Into a vault that holds them already: skipped, or with --replace put back in place.
  EXPECT_EQ(into.run({"import", "-"}, exported.out).out.substr(0, 7), "skipped");
  const RunResult again = into.run({"import", "-", "--replace"}, exported.out);
  EXPECT_EQ(again.out, "imported standard input: 0 added, 6 replaced, 0 skipped\n");
  EXPECT_EQ(payloads_of(into), payloads_of(from));

  // The named items only, in the order named; an unknown title writes nothing.
  const RunResult named = from.run({"export", "--yes", "deploy", "bank", "deploy"});
  ASSERT_EQ(named.status, 0) << named.err;
  const auto two = json::parse_ordered(named.out).value();
  ASSERT_EQ(two["items"].size(), 2u);
  EXPECT_EQ(two["items"][0]["title"], "deploy");
  EXPECT_EQ(two["items"][0]["agent_policy"], (json::OrderedValue{{"run_only", true}, {"agents", {"ed", "bo"}}}));
  EXPECT_EQ(two["items"][1]["title"], "bank");
  const RunResult unknown = from.run({"export", "--yes", "deploy", "nothing"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "error: no item titled nothing; nothing was written\n");
}

// Dotenv carries a title and its value: what it can carry comes back as the same values; a title
// that is no KEY (or a value with a carriage return) is refused by name, and nothing is written.
TEST(KeeperExport, DotenvCarriesTitlesAndValuesAsFarAsItCan) {
  KeeperBox from;
  write_full_vault(from);
  const RunResult refused = from.run({"export", "--yes", "--format", "dotenv"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "error: not written as dotenv (a title that is no KEY, or a value holding a carriage return): "
            "caf\xC3\xA9; --format json carries every item\n");

  const RunResult exported = from.run({"export", "--yes", "--format", "dotenv", "OPENAI_API_KEY", "bank", "EMPTY"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out,
            "OPENAI_API_KEY=\"sk-live-1\"\n"
            "bank=\"line one\\nline \\\"two\\\" \\\\ end\\n\"\n"
            "EMPTY=\"\"\n");
  KeeperBox into;
  ASSERT_EQ(into.run({"create"}).status, 0);
  EXPECT_EQ(into.run({"import", "-"}, exported.out).out, "imported standard input: 3 added, 0 replaced, 0 skipped\n");
  for (const auto& [title, value] : std::vector<std::pair<std::string, std::string>>{
           {"OPENAI_API_KEY", "sk-live-1"}, {"bank", "line one\nline \"two\" \\ end\n"}, {"EMPTY", ""}}) {
    EXPECT_EQ(into.run({"show", title}).out, value + "\n") << title;
  }
  EXPECT_EQ(from.run({"export", "--yes", "--format", "yaml"}).err, "error: --format is json or dotenv\n");
}

// Nothing leaves without the master password and a "y" typed at the terminal: a pipe into standard
// input cannot answer, and a process without a terminal needs --yes.
TEST(KeeperExport, NothingIsWrittenWithoutThePasswordAndAConfirmationAtTheTerminal) {
  KeeperBox box;
  write_full_vault(box);
  const RunResult no_terminal = box.run({"export"}, "y\n");
  EXPECT_EQ(no_terminal.status, 1);
  EXPECT_EQ(no_terminal.out, "");
  EXPECT_EQ(no_terminal.err, kNoTerminal);

  box.env()["KESTRUNE_PASSWORD"] = "wrong";
  const RunResult wrong = box.run({"export", "--yes"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "error: wrong master password\n");
  box.env()["KESTRUNE_PASSWORD"] = std::string(kOwnerPassword);

#ifndef _WIN32
  const std::string question = "write 2 items, values included, in plain text to standard output? [y/N] ";
  for (const auto& [typed, confirmed] :
       std::vector<std::pair<std::string, bool>>{{"n\n", false}, {"\n", false}, {"y\n", true}}) {
    testing::RunOptions options{.args = {"export", "bank", "EMPTY", "--vault", box.vault_path()},
                                .env = box.env(),
                                .stdin_text = "y\n",  // what a pipe says does not count
                                .cwd = box.dir().path()};
    options.own_terminal = true;
    testing::RunningProcess run(options, testing::vault_binary_path());
    ASSERT_TRUE(run.wait_for_terminal_text(question)) << typed;
    run.type_at_terminal(typed);
    const RunResult done = run.finish();
    if (confirmed) {
      EXPECT_EQ(done.status, 0) << done.err;
      EXPECT_EQ(done.err, kWarning);
      EXPECT_EQ(json::parse_ordered(done.out).value()["items"].size(), 2u);
    } else {
      EXPECT_EQ(done.status, 1);
      EXPECT_EQ(done.out, "") << "nothing was written for " << typed;
      EXPECT_EQ(done.err, "error: not confirmed; nothing was written\n");
    }
  }
#endif
}

// What import refuses of a document it cannot take whole, naming the place and never the text.
TEST(KeeperExport, ImportRefusesADocumentItCannotTakeWholeAndChangesNothing) {
  KeeperBox box;
  ASSERT_EQ(box.run({"create"}).status, 0);
  const std::string before = box.vault_text();
  const std::string item =
      R"({"id":"i","title":"t","username":"","password":"s3cret-value","url":"","notes":"","updated_at":""})";
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"items":[]})", "not a kestrune-vault export (no \"kestrune_export\")"},
           {R"({"kestrune_export":2,"items":[]})",
            "an export of another version (this kestrune-vault reads version 1)"},
           {R"({"kestrune_export":1})", "not a kestrune-vault export (no \"items\" list)"},
           {R"({"kestrune_export":1,"items":[)" + item + R"(,{"title":"s3cret-value"}]})",
            "item 2: missing field `id`\n"},
           {R"({"kestrune_export":1,"items":[{"password":"s3cret-value",)",
            "not a kestrune-vault export: not valid JSON"},
       }) {
    const RunResult refused = box.run({"import", "-"}, text);
    EXPECT_EQ(refused.status, 1) << text;
    EXPECT_TRUE(refused.err.starts_with("error: standard input: " + error)) << refused.err;
    EXPECT_EQ(refused.err.find("s3cret"), std::string::npos) << refused.err;
  }
  const std::string hidden_title =
      R"({"kestrune_export":1,"items":[{"id":"i","title":"a\u200bb","username":"","password":"p","url":"",)"
      R"("notes":"","updated_at":""}]})";
  const RunResult hidden = box.run({"import", "-"}, hidden_title);
  EXPECT_EQ(hidden.status, 1);
  EXPECT_EQ(hidden.err,
            "error: standard input item 1: a title must not contain control or invisible characters (a\\u200bb)\n");
  EXPECT_EQ(box.vault_text(), before);
}

}  // namespace
}  // namespace kestrune::keeper
