// A sealed agent key against an agent with a shell: it runs as the user, holds the agent key, may
// read and write every file beside the vault and run every program, but does not know the master
// password. Whatever it tries, it gets no value the human did not approve; once the human approves
// with the password, the value is handed out, and a revoke takes it out of the file again.
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "audit/timestamp.hpp"
#include "json/reader.hpp"
#include "platform/clock.hpp"
#include "policy/denials.hpp"
#include "policy/grants.hpp"
#include "policy/outcome.hpp"
#include "policy/pending.hpp"
#include "tools_fixture.hpp"
#include "vault/items.hpp"
#include "vault/sealed_values.hpp"
#include "vault/vault_file.hpp"
#include "vault_fixtures.hpp"

namespace kestrune {
namespace {

using testing::granted;
using testing::kDenied;
using testing::kNotFound;
using testing::kPending;
using testing::McpSession;
using testing::refused;
using testing::request_id_in;
using testing::RunResult;
using testing::test_item;
using testing::ToolAnswer;
using testing::ToolsSandbox;

constexpr std::string_view kAgentKey = "the agent's own key";
constexpr std::string_view kNeedsPassword =
    "error: approving for a sealed agent key needs the master password (set KESTRUNE_PASSWORD or run approve at a "
    "terminal)\n";

// Every JSON string in `v`, at any depth.
void collect_strings(const json::Value& v, std::vector<std::string>& out) {
  if (v.is_string()) out.push_back(v.get<std::string>());
  if (v.is_structured()) {
    for (const auto& element : v) collect_strings(element, out);
  }
}

std::optional<std::vector<unsigned char>> base64(const std::string& text) {
  if (text.empty()) return std::vector<unsigned char>{};  // libsodium may not be handed a null buffer
  std::vector<unsigned char> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// What the agent reads out of the folder with libsodium alone: its key pair derived from the agent
// key and the salt in the agent key file, and every string of every file (and every file whole)
// opened as a sealed box with it. Also the raw text of every file.
std::vector<std::string> everything_the_agent_can_read(const ToolsSandbox& box) {
  std::vector<std::string> read;
  std::vector<std::string> strings;
  for (const auto& entry : std::filesystem::directory_iterator(box.dir().path())) {
    const auto text = box.dir().read(entry.path().filename().string());
    if (!text) continue;
    read.push_back(*text);
    strings.push_back(*text);
    if (auto parsed = json::parse(*text, json::RepeatedKeys::kLastWins)) collect_strings(*parsed, strings);
  }
  const auto key_file = json::parse(box.dir().read("vault.agent-key.json").value_or(""), json::RepeatedKeys::kReject);
  EXPECT_TRUE(key_file && key_file->contains("salt_b64"));
  if (!key_file || !key_file->contains("salt_b64")) return read;
  const auto salt = base64((*key_file)["salt_b64"].get<std::string>());
  std::array<unsigned char, 32> seed{};
  EXPECT_TRUE(salt && salt->size() == crypto_pwhash_SALTBYTES);
  EXPECT_EQ(crypto_pwhash(seed.data(), seed.size(), kAgentKey.data(), kAgentKey.size(), salt->data(), 3, 64u << 20,
                          crypto_pwhash_ALG_ARGON2ID13),
            0);
  std::array<unsigned char, crypto_box_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_box_SECRETKEYBYTES> secret_key{};
  crypto_box_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  for (const std::string& text : strings) {
    const auto bytes = base64(text);
    if (!bytes || bytes->size() < crypto_box_SEALBYTES) continue;
    std::string plaintext(bytes->size() - crypto_box_SEALBYTES, '\0');
    if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(plaintext.data()), bytes->data(), bytes->size(),
                             public_key.data(), secret_key.data()) == 0) {
      read.push_back(plaintext);
    }
  }
  return read;
}

// Whether `value` appears in anything the agent can read out of the folder.
bool agent_can_read(const ToolsSandbox& box, std::string_view value) {
  for (const std::string& text : everything_the_agent_can_read(box)) {
    if (text.find(value) != std::string::npos) return true;
  }
  return false;
}

// The folder's files that the agent's attempts must leave as they were.
struct Untouched {
  explicit Untouched(const ToolsSandbox& box) : box(box) {
    for (const char* name : kFiles) before.push_back(box.dir().read(name));
  }
  void check(const std::string& what) const {
    for (std::size_t i = 0; i < std::size(kFiles); ++i)
      EXPECT_EQ(box.dir().read(kFiles[i]), before[i]) << what << ": " << kFiles[i];
  }
  static constexpr const char* kFiles[] = {"vault.agent-grants.json", "vault.agent-pending.json",
                                           "vault.agent-sealed.json"};
  const ToolsSandbox& box;
  std::vector<std::optional<std::string>> before;
};

// The sandbox as the agent finds it: the vault with a sealed agent key, the agent's environment
// (the agent key, no master password), and no daily limit to spare derivations.
vault::SecretKey sealed_vault(ToolsSandbox& box, const std::vector<vault::Item>& items,
                              const std::vector<std::string>& standing = {}) {
  vault::SecretKey data_key = box.write_vault(items);
  testing::write_sealed_agent_key(box.vault_path(), data_key, kAgentKey, standing);
  box.env().erase("KESTRUNE_PASSWORD");
  box.env()["KESTRUNE_AGENT_KEY"] = std::string(kAgentKey);
  return data_key;
}

// "approve"'s password prompt as laid out for a request whose fields need no escape, in the pieces
// that do not depend on the machine (the vault's path, the host program, the local time), in order.
std::vector<std::string> approval_prompt(const std::string& id, const std::string& agent, const std::string& secret) {
  return {"request: \"" + id + "\"\nvault: ", "\nagent: \"" + agent + "\"\nsecret: \"" + secret + "\"\ncategory: ",
          "\nnobody waits for it now\napprove grants: 1 hour, any number of hand-outs\nas the server saw it; anything "
          "running as you (an agent with a shell) could have written it\nmaster password to approve it: "};
}

// Waits until standard error holds each piece.
bool wait_for_pieces(testing::RunningProcess& process, const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) {
    if (!process.wait_for_error_text(piece)) return false;
  }
  return true;
}

// The test's pseudo-terminal is POSIX only: under Windows a row that needs one is left out, and
// approve_at_terminal runs with standard input a pipe.
#ifdef _WIN32
constexpr bool kTestTerminal = false;
#else
constexpr bool kTestTerminal = true;
#endif

// "approve" run by the human at a terminal (a pseudo-terminal the test types into).
testing::RunOptions approve_at_terminal(ToolsSandbox& box, const std::string& id) {
  testing::RunOptions options{.args = {"approve", id, "--vault", box.vault_path()},
                              .env = box.env(),
                              .stdin_text = {},
                              .cwd = box.dir().path()};
  options.stdin_terminal = true;
  return options;
}

// A sealed vault with "weather" and "db", and the agent's request for "weather": its id.
std::string harmless_request(ToolsSandbox& box) {
  sealed_vault(box, {test_item("weather", "w-key", true), test_item("db", "db-s3cret", true)});
  const RunResult asked = box.get("weather");
  const std::string id = request_id_in(asked.err.substr(0, asked.err.size() - 1));
  EXPECT_FALSE(id.empty()) << asked.err;
  return id;
}

// A console command as the human runs it, with the master password.
RunResult as_human(ToolsSandbox& box, std::vector<std::string> args) {
  box.env()["KESTRUNE_PASSWORD"] = std::string(testing::kTestVaultPassword);
  RunResult result = box.run(std::move(args));
  box.env().erase("KESTRUNE_PASSWORD");
  return result;
}

TEST(SealedAgentKey, AnAgentWithAShellGetsNoValueTheHumanDidNotApprove) {
  ToolsSandbox box;
  sealed_vault(box, {test_item("db", "db-s3cret", true), test_item("hidden", "top-s3cret", false),
                     test_item("site", "site-s3cret", true, "https://example.com")});
  const std::vector<std::string> unapproved = {"db-s3cret", "top-s3cret", "site-s3cret"};
  // Everything an agent can write: grants by hand, the allow lists, the category switches.
  policy::AgentConfig config;
  config.daily_limit = 0;
  config.allow_site_passwords = true;
  config.auto_allow = {"db", "hidden", "site"};
  box.write_config(config);
  box.env()["KESTRUNE_AGENT_ALLOW"] = "db,hidden,site";
  box.write_grants({"db", "hidden", "site"}, 3600);
  McpSession server = box.serve();

  const ToolAnswer asked = server.get_secret("db");
  const std::string id = request_id_in(asked.message);
  EXPECT_EQ(asked, refused(kPending, "confirmation required: request " + id)) << "a grant with no sealed value is none";
  EXPECT_EQ(server.get_secret("hidden"), refused(kNotFound, "secret not found"));
  const ToolAnswer site = server.get_secret("site");
  EXPECT_EQ(site.code, kPending) << site;
  const RunResult got = box.get("db");
  EXPECT_EQ(got.out, "");
  EXPECT_TRUE(got.err.starts_with("confirmation required: request ")) << got.err;
  EXPECT_EQ(got.status, 2);

  // Approving without the master password, or with a password that is not it, writes nothing.
  {
    const Untouched files(box);
    const RunResult approve = box.run({"approve", id});
    EXPECT_EQ(approve.out, "");
    EXPECT_EQ(approve.err, kNeedsPassword);
    EXPECT_EQ(approve.status, 1);
    files.check("approve without a password");

    box.env()["KESTRUNE_PASSWORD"] = std::string(kAgentKey);
    const RunResult guessed = box.run({"approve", id});
    box.env().erase("KESTRUNE_PASSWORD");
    EXPECT_EQ(guessed.err, "error: KESTRUNE_PASSWORD does not open this vault\n");
    EXPECT_EQ(guessed.status, 1);
    files.check("approve with the agent key as the password");

    const RunResult watch =
        testing::run_binary(testing::RunOptions{.args = {"watch", "--ask", "--vault", box.vault_path()},
                                                .env = box.env(),
                                                .stdin_text = "y\ny\ny\n",
                                                .cwd = box.dir().path()});
    EXPECT_EQ(watch.out, "");
    EXPECT_EQ(
        watch.err,
        "error: answering requests for a sealed agent key needs the master password (set KESTRUNE_PASSWORD or run "
        "watch at a terminal)\n");
    EXPECT_EQ(watch.status, 1);
    files.check("watch --ask without a password");
  }
  for (const std::string& value : unapproved) EXPECT_FALSE(agent_can_read(box, value)) << value;

  // The human approves with the password: the same running server hands the value out.
  const RunResult approved = as_human(box, {"approve", id});
  EXPECT_EQ(approved.out, "approved: db for agent-e2e\n");
  EXPECT_EQ(approved.err, "");
  EXPECT_EQ(approved.status, 0);
  EXPECT_EQ(server.get_secret("db"), granted("db-s3cret"));
  EXPECT_EQ(box.get("db").out, "db-s3cret\n");
  EXPECT_FALSE(agent_can_read(box, "top-s3cret"));
  EXPECT_FALSE(agent_can_read(box, "site-s3cret"));

  // A request for an unshared item, queued by hand, is refused even by the human with the password:
  // a value sealed to the agent is the agent's, whatever the server would answer.
  ASSERT_TRUE(policy::save_pending(box.vault_path(), {{"req-9-9", std::string(testing::kTestAgent), "hidden", 9}}));
  {
    const Untouched files(box);
    const RunResult refused_hidden = as_human(box, {"approve", "req-9-9"});
    EXPECT_EQ(refused_hidden.err,
              "error: hidden is not shared with agents (its flag or its category); nothing was approved\n");
    EXPECT_EQ(refused_hidden.status, 1);
    files.check("approve of an unshared item");
  }
  EXPECT_FALSE(agent_can_read(box, "top-s3cret"));

  // revoke needs no password and takes the sealed value out of the file with the grant.
  // (The grant written by hand is live too, and ends with it.)
  const RunResult revoked = box.run({"revoke", "db"});
  EXPECT_EQ(revoked.out, "revoked: db for agent-e2e\nrevoked: db for agent-e2e\n");
  EXPECT_EQ(revoked.status, 0) << revoked.err;
  const auto sealed = vault::read_sealed_values(box.vault_path());
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(sealed->values, std::vector<vault::SealedValue>{});
  EXPECT_FALSE(agent_can_read(box, "db-s3cret"));
  const ToolAnswer again = server.get_secret("db");
  EXPECT_EQ(again.code, kPending) << again;

  // watch --ask takes the password once at its start and seals with each "y" (the request for the
  // unshared item, still waiting, is denied first).
  testing::Environment human = box.env();
  human["KESTRUNE_PASSWORD"] = std::string(testing::kTestVaultPassword);
  const RunResult watched =
      testing::run_binary(testing::RunOptions{.args = {"watch", "--ask", "--vault", box.vault_path()},
                                              .env = human,
                                              .stdin_text = "n\ny\n",
                                              .cwd = box.dir().path()});
  EXPECT_EQ(watched.status, 0) << watched.err;
  EXPECT_NE(watched.out.find("approved: db for agent-e2e\n"), std::string::npos) << watched.out;
  EXPECT_EQ(server.get_secret("db"), granted("db-s3cret"));
  EXPECT_FALSE(agent_can_read(box, "top-s3cret"));
  EXPECT_EQ(server.finish().status, 0);
}

// The human's approvals done in code for a sealed key: each live grant in the grants file gets its
// item's value sealed beside it, as "approve" with the password would.
void seal_live_grants(const ToolsSandbox& box, const vault::SecretKey& data_key, const vault::PublicKey& recipient) {
  auto read = vault::read_vault_file(box.vault_path());
  ASSERT_TRUE(read) << read.error();
  const vault::UnlockedVault unlocked{std::move(*read), data_key.clone()};
  auto sealed = vault::read_sealed_values(box.vault_path());
  ASSERT_TRUE(sealed) << sealed.error();
  for (const policy::Grant& grant : policy::load_grants(box.vault_path())) {
    const auto item = vault::find_item_by_title(unlocked, grant.secret);
    ASSERT_TRUE(item) << grant.secret;
    ASSERT_TRUE(vault::add_grant_value(*sealed, recipient, *item, grant.agent, grant.expires_at));
  }
  ASSERT_TRUE(vault::write_sealed_values(box.vault_path(), std::move(*sealed)));
}

// The agent's key to the vault, and its environment (the agent key, no master password): a sealed
// key with a standing value for each of `standing` and every live grant's value sealed, or a
// full-access key.
void give_agent_key(ToolsSandbox& box, const vault::SecretKey& data_key, bool sealed,
                    const std::vector<std::string>& standing) {
  if (sealed) {
    const vault::AgentKeyPair pair = testing::write_sealed_agent_key(box.vault_path(), data_key, kAgentKey, standing);
    seal_live_grants(box, data_key, pair.public_key);
  } else {
    testing::write_agent_key_file(box.vault_path(), data_key, kAgentKey);
  }
  box.env().erase("KESTRUNE_PASSWORD");
  box.env()["KESTRUNE_AGENT_KEY"] = std::string(kAgentKey);
}

// The same vault, configuration and human decisions behind a full-access and a sealed agent key:
// the agent gets the same answers and the log the same results, refusals told apart as before.
TEST(SealedAgentKey, AnswersAndAuditResultsAreThoseOfAFullAccessKey) {
  const std::vector<vault::Item> items = {test_item("db", "db-s3cret", true),
                                          test_item("always", "always-s3cret", true),
                                          test_item("open", "open-s3cret", true),
                                          test_item("hidden", "hidden-s3cret", false),
                                          test_item("site", "site-s3cret", true, "https://example.com"),
                                          test_item("late", "late-s3cret", true),
                                          test_item("cool", "cool-s3cret", true)};
  const struct {
    const char* name;
    ToolAnswer answer;  // a pending answer's id is compared as "{id}"
    const char* audited;
  } cases[] = {
      {"db", granted("db-s3cret"), "get_secret|db|granted"},
      {"always", granted("always-s3cret"), "get_secret|always|granted"},
      {"open", refused(kPending, "confirmation required: request {id}"), "get_secret|open|pending_confirmation"},
      {"hidden", refused(kNotFound, "secret not found"), "get_secret|hidden|denied_record_not_shared"},
      {"site", refused(kNotFound, "secret not found"), "get_secret|site|denied_record_not_shared"},
      {"gone", refused(kNotFound, "secret not found"), "get_secret|gone|not_found"},
      {"late", refused(kPending, "confirmation required: request {id}"), "get_secret|late|pending_confirmation"},
      {"cool", refused(kDenied, ""), "get_secret|cool|denied_by_user"},
  };
  for (const bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed agent key" : "full-access agent key");
    ToolsSandbox box;
    const vault::SecretKey data_key = box.write_vault(items);
    policy::AgentConfig config;
    config.daily_limit = 0;
    config.auto_allow = {"always"};
    box.write_config(config);
    box.write_grants({"db"}, 3600);
    box.write_denial("cool", 600);
    give_agent_key(box, data_key, sealed, {"always"});
    // The grant of "late" ended: written after the live one, so both are in the file.
    {
      auto grants = policy::load_grants(box.vault_path());
      grants.push_back({"late", std::string(testing::kTestAgent), platform::unix_now() - 1, "req-1-1"});
      ASSERT_TRUE(policy::save_grants(box.vault_path(), grants));
    }

    McpSession server = box.serve();
    EXPECT_EQ(server.listed_names(), (std::vector<std::string>{"always", "cool", "db", "late", "open"}));
    std::vector<std::string> audited;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ToolAnswer answer = server.get_secret(c.name);
      ToolAnswer expected = c.answer;
      if (const std::string id = request_id_in(answer.message); !id.empty()) {
        answer.message.replace(answer.message.size() - id.size(), id.size(), "{id}");
      }
      // A denial's message counts the seconds left: only its code is compared.
      if (expected.code == kDenied) expected.message = answer.message;
      EXPECT_EQ(answer, expected);
      audited.push_back(c.audited);
    }
    EXPECT_EQ(server.finish().status, 0);
    const std::vector<std::string> summary = box.audit_summary();
    std::vector<std::string> gets;
    for (const std::string& line : summary) {
      if (line.starts_with("get_secret|")) gets.push_back(line);
    }
    EXPECT_EQ(gets, audited);
  }
}

// The console's "get" decides in its own order and tells a person why, the same with a
// full-access and a sealed agent key: the item's flag first, then KESTRUNE_AGENT_ALLOW (not the
// configuration's auto_allow) or a live grant hand the value out whatever its category, then the
// category, then a running denial. With a sealed key a name on the list or a grant hands out only
// what was sealed for it.
TEST(SealedAgentKey, GetDecidesInItsOwnOrderWithEitherKindOfAgentKey) {
  const std::vector<vault::Item> items = {
      test_item("db", "db-s3cret", true),
      test_item("both", "both-s3cret", true),
      test_item("site", "site-s3cret", true, "https://example.com"),
      test_item("listed", "listed-s3cret", true, "https://listed.example"),
      test_item("unsealed", "unsealed-s3cret", true),
      test_item("always", "always-s3cret", true),
      test_item("hidden", "hidden-s3cret", false),
      test_item("closed", "closed-s3cret", true, "https://closed.example"),
      test_item("cool", "cool-s3cret", true),
  };
  const struct {
    const char* name;
    std::string out;
    std::string err;  // "{id}": the queued request's id; "{s}": the cooldown's seconds
    int status;
    const char* result;
    std::string sealed_err;  // when it differs with a sealed key (then nothing goes to standard output)
    int sealed_status = -1;
    const char* sealed_result = nullptr;
  } cases[] = {
      {"db", "db-s3cret\n", "", 0, "granted"},
      // A live grant wins over a running denial, and is not used up.
      {"both", "both-s3cret\n", "", 0, "granted"},
      {"both", "both-s3cret\n", "", 0, "granted"},
      // On the grant's path and the environment list's the category is not asked.
      {"site", "site-s3cret\n", "", 0, "granted"},
      {"listed", "listed-s3cret\n", "", 0, "granted"},
      // Listed with nothing sealed for it: a sealed key has no value to give, so the request goes on.
      {"unsealed", "unsealed-s3cret\n", "", 0, "granted", "confirmation required: request {id}\n", 2,
       "pending_confirmation"},
      // The configuration's auto_allow is no basis here, even with a value sealed for it.
      {"always", "", "confirmation required: request {id}\n", 2, "pending_confirmation"},
      // The flag is asked before the allow list and the grant.
      {"hidden", "", "denied: record is not shared with agents\n", 4, "denied_record_not_shared"},
      // The category is asked before the running denial.
      {"closed", "", "denied: category is not allowed for agents\n", 8, "category_denied"},
      {"cool", "", "denied by user, retry in {s}s\n", 5, "denied_by_user"},
      {"gone", "", "not found\n", 3, "not_found"},
  };
  for (const bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed agent key" : "full-access agent key");
    ToolsSandbox box;
    const vault::SecretKey data_key = box.write_vault(items);
    policy::AgentConfig config;
    config.daily_limit = 0;
    config.auto_allow = {"always"};
    box.write_config(config);
    box.write_grants({"db", "both", "site", "hidden"}, 3600);
    const std::uint64_t later = platform::unix_now() + 1000;
    ASSERT_TRUE(policy::save_denials(box.vault_path(), {{"both", std::string(testing::kTestAgent), later},
                                                        {"closed", std::string(testing::kTestAgent), later},
                                                        {"cool", std::string(testing::kTestAgent), later}}));
    give_agent_key(box, data_key, sealed, {"always", "listed"});
    box.env()["KESTRUNE_AGENT_ALLOW"] = "listed, unsealed, hidden";

    std::vector<std::string> audited;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const bool differs = sealed && c.sealed_result != nullptr;
      const RunResult got = box.get(c.name);
      std::string err = differs ? c.sealed_err : c.err;
      if (const auto at = err.find("{id}"); at != std::string::npos) {
        const auto queued = policy::load_pending(box.vault_path());
        ASSERT_FALSE(queued.empty());
        EXPECT_EQ(queued.back().secret, c.name);
        err.replace(at, 4, queued.back().id);
      }
      if (const auto at = err.find("{s}"); at != std::string::npos) {
        std::smatch seconds;
        ASSERT_TRUE(std::regex_search(got.err, seconds, std::regex(R"(retry in (1000|9\d\d)s)"))) << got.err;
        err.replace(at, 3, seconds[1]);
      }
      EXPECT_EQ(got.out, differs ? "" : c.out);
      EXPECT_EQ(got.err, err);
      EXPECT_EQ(got.status, differs ? c.sealed_status : c.status);
      audited.push_back("get_secret|" + std::string(c.name) + "|" + (differs ? c.sealed_result : c.result));
    }
    EXPECT_EQ(box.audit_summary(), audited);
  }
}

// The server opens nothing with a sealed key file its agent key does not derive, and names a kind
// of file it does not know.
TEST(SealedAgentKey, TheServerRefusesAKeyFileItsAgentKeyDoesNotOpen) {
  ToolsSandbox box;
  sealed_vault(box, {test_item("db", "db-s3cret", true)});
  const std::string key_file = box.dir().read("vault.agent-key.json").value_or("");
  const struct {
    const char* what;
    std::string file;
    std::string err;
  } cases[] = {
      {"the public key of another agent key", "", "error: agent key rejected\n"},
      {"an unknown kind", R"({"kind": "sealed-v9", "salt_b64": "AAAAAAAAAAAAAAAAAAAAAA==", "public_key_b64": "x"})",
       "error: parse agent key: unknown kind sealed-v9\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.file.empty()) {
      testing::write_sealed_agent_key_file(box.vault_path(), "another agent key");
    } else {
      box.dir().write("vault.agent-key.json", c.file);
    }
    const RunResult served = testing::run_binary(testing::RunOptions{
        .args = {"--vault", box.vault_path()}, .env = box.env(), .stdin_text = {}, .cwd = box.dir().path()});
    EXPECT_EQ(served.out, "");
    EXPECT_EQ(served.err, c.err);
    EXPECT_EQ(served.status, 1);
  }
  box.dir().write("vault.agent-key.json", key_file);
  EXPECT_EQ(box.list().out, "db\n") << "the agent's own key file opens again";
}

// The master password typed at the terminal, without echo: a wrong one approves nothing, the right
// one seals the value.
TEST(SealedAgentKey, ApproveTakesTheMasterPasswordTypedAtTheTerminal) {
#ifdef _WIN32
  GTEST_SKIP() << "the test's pseudo-terminal is POSIX only";
#endif
  ToolsSandbox box;
  sealed_vault(box, {test_item("db", "db-s3cret", true)});
  const RunResult asked = box.get("db");
  const std::string id = request_id_in(asked.err.substr(0, asked.err.size() - 1));
  ASSERT_FALSE(id.empty()) << asked.err;
  const struct {
    const char* typed;
    std::string out;
    std::string err_after_prompt;
    int status;
  } cases[] = {
      {"not the password", "", "error: wrong master password\n", 1},
      {testing::kTestVaultPassword.data(), "approved: db for agent-e2e\n", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    testing::RunningProcess approve(approve_at_terminal(box, id));
    ASSERT_TRUE(wait_for_pieces(approve, approval_prompt(id, "agent-e2e", "db")));
    approve.send(std::string(c.typed) + "\n");
    ASSERT_TRUE(approve.exited_within(std::chrono::seconds(30)));
    const RunResult result = approve.finish();
    EXPECT_EQ(result.out, c.out);
    EXPECT_TRUE(result.err.ends_with(c.err_after_prompt)) << result.err;
    EXPECT_EQ(result.err.find(c.typed), std::string::npos) << "echoed: " << result.err;
    EXPECT_EQ(result.status, c.status);
  }
  EXPECT_EQ(box.get("db").out, "db-s3cret\n");
}

// The agent queues a harmless request, watches for the human's "approve", and rewrites the queue
// while the human types the password so that the id names the secret it wants. The prompt named
// what the human agreed to; the approval of something else is refused and nothing is sealed.
TEST(SealedAgentKey, AQueueRewrittenWhileThePasswordIsTypedApprovesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "the test's pseudo-terminal is POSIX only";
#endif
  ToolsSandbox box;
  const std::string id = harmless_request(box);

  testing::RunningProcess approve(approve_at_terminal(box, id));
  ASSERT_TRUE(wait_for_pieces(approve, approval_prompt(id, "agent-e2e", "weather")));
  auto queue = policy::load_pending(box.vault_path());
  ASSERT_EQ(queue.size(), 1u);
  queue[0].secret = "db";
  ASSERT_TRUE(policy::save_pending(box.vault_path(), queue));
  approve.send(std::string(testing::kTestVaultPassword) + "\n");
  ASSERT_TRUE(approve.exited_within(std::chrono::seconds(30)));
  const RunResult result = approve.finish();
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.ends_with("error: request " + id +
                                   " now names db for agent-e2e, not the request shown; nothing was changed\n"))
      << result.err;
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(policy::load_grants(box.vault_path()).empty());
  EXPECT_EQ(box.get("db").out, "") << "no value the human did not agree to";
}

// The agent empties the queue, the human runs "approve" for the id they saw, and the agent writes
// the id back naming the secret it wants while the human types the password. An id the queue does
// not hold when approve starts is refused before any password is asked: there is nothing to type
// it into, and nothing to approve.
TEST(SealedAgentKey, AnIdNotQueuedWhenApproveStartsIsNotFoundBeforeAnyPassword) {
  ToolsSandbox box;
  const std::string id = harmless_request(box);
  auto queue = policy::load_pending(box.vault_path());
  ASSERT_TRUE(policy::save_pending(box.vault_path(), {}));

  for (const bool password_set : {false, true}) {
    SCOPED_TRACE(password_set ? "KESTRUNE_PASSWORD set" : "at the terminal");
    if (!password_set && !kTestTerminal) continue;
    if (password_set) box.env()["KESTRUNE_PASSWORD"] = std::string(testing::kTestVaultPassword);
    testing::RunningProcess approve(approve_at_terminal(box, id));
    box.env().erase("KESTRUNE_PASSWORD");
    const bool exited = approve.exited_within(std::chrono::seconds(20));
    // The agent puts the id back, naming what it wants, as soon as the human is at the prompt.
    queue[0].secret = "db";
    ASSERT_TRUE(policy::save_pending(box.vault_path(), queue));
    if (!exited) approve.send(std::string(testing::kTestVaultPassword) + "\n");
    const RunResult result = approve.finish();
    EXPECT_TRUE(exited) << "approve waited for a password: " << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: request " + id + " not found\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(policy::load_grants(box.vault_path()).empty());
    EXPECT_EQ(box.get("db").out, "") << "no value the human did not agree to";
    ASSERT_TRUE(policy::save_pending(box.vault_path(), {}));
  }
}

// Names the agent wrote into the queue by hand: one padded with 2,360 spaces so that the prompt's
// last screen line reads as a harmless request, and a look-alike of another agent's name. The
// first is refused before any password, even with KESTRUNE_PASSWORD at hand, and can only be
// denied; the second is shown letter by letter in the prompt.
TEST(SealedAgentKey, ApproveShowsTheAgentNameWholeAndLetterByLetterOrRefusesIt) {
  ToolsSandbox box;
  sealed_vault(box, {test_item("PROD_DB", "db-s3cret", true), test_item("GITHUB_TOKEN", "gh", true)});
  const std::string padded = "x" + std::string(2360, ' ') + "master password to approve GITHUB_TOKEN for my-editor";
  const std::string look_alike = "cl\u0430ude";
  const std::uint64_t now = platform::unix_now();
  ASSERT_TRUE(policy::save_pending(
      box.vault_path(), {{"req-1797-3", padded, "PROD_DB", now}, {"req-1797-4", look_alike, "PROD_DB", now}}));

  for (const bool password_set : {false, true}) {
    SCOPED_TRACE(password_set ? "KESTRUNE_PASSWORD set" : "at the terminal");
    if (!password_set && !kTestTerminal) continue;
    if (password_set) box.env()["KESTRUNE_PASSWORD"] = std::string(testing::kTestVaultPassword);
    testing::RunningProcess refused_at_once(approve_at_terminal(box, "req-1797-3"));
    box.env().erase("KESTRUNE_PASSWORD");
    const bool exited = refused_at_once.exited_within(std::chrono::seconds(20));
    if (!exited) refused_at_once.send("\n");
    const RunResult refusal = refused_at_once.finish();
    EXPECT_TRUE(exited) << "approve asked for a password: " << refusal.err;
    EXPECT_EQ(refusal.out, "");
    EXPECT_EQ(refusal.err, "error: request req-1797-3 names an agent name longer than 64 bytes; deny it\n");
    EXPECT_EQ(refusal.status, 1);
    EXPECT_EQ(policy::load_pending(box.vault_path()).size(), 2u) << "nothing was changed";
    EXPECT_TRUE(policy::load_grants(box.vault_path()).empty());
  }

  // The prompt is read at the terminal only; without one the look-alike's request stays queued.
  if (kTestTerminal) {
    testing::RunningProcess approve(approve_at_terminal(box, "req-1797-4"));
    ASSERT_TRUE(wait_for_pieces(approve,
                                {"request: \"req-1797-4\"\nvault: ", "\nagent: \"cl\\u0430ude\"\nsecret: \"PROD_DB\"\n",
                                 "master password to approve it: "}));
    approve.send(std::string(testing::kTestVaultPassword) + "\n");
    ASSERT_TRUE(approve.exited_within(std::chrono::seconds(30)));
    EXPECT_EQ(approve.finish().status, 0);
    const auto grants = policy::load_grants(box.vault_path());
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].agent, look_alike);
  }

  const RunResult denied = as_human(box, {"deny", "req-1797-3"});
  EXPECT_EQ(denied.status, 0) << denied.err;
  const auto queue = policy::load_pending(box.vault_path());
  EXPECT_TRUE(std::ranges::none_of(queue, [](const policy::PendingRequest& r) { return r.id == "req-1797-3"; }));
  EXPECT_EQ(queue.size(), kTestTerminal ? 0u : 1u) << "the look-alike's request waits until it is answered";
}

// A secret shared for run only, with a sealed agent key: the catalogue carries the rule, so the
// server lists it as run-only and never answers get_secret with its value, even once approved;
// approve's prompt says what the person agrees to, and "run" hands the sealed value to a program.
TEST(SealedAgentKey, ARunOnlySecretIsApprovedForRunAndNeverReturnedByGetSecret) {
  ToolsSandbox box;
  vault::Item deploy = test_item("deploy", "deploy-s3cret-value", true);
  deploy.agent_policy.run_only = true;
  sealed_vault(box, {deploy});
  const RunResult asked = box.get("deploy");
  EXPECT_EQ(asked.status, 2) << asked.err;
  const std::string id = request_id_in(asked.err.substr(0, asked.err.size() - 1));
  ASSERT_FALSE(id.empty()) << asked.err;
  ASSERT_EQ(policy::load_pending(box.vault_path()).size(), 1u);
  EXPECT_TRUE(policy::load_pending(box.vault_path())[0].run_only);

  if (kTestTerminal) {
    testing::RunningProcess approve(approve_at_terminal(box, id));
    ASSERT_TRUE(wait_for_pieces(
        approve, {"secret: \"deploy\"\n",
                  "\nthe value goes: to whoever ran kestrune-mcp get\nfor run only: the value goes to a program "
                  "kestrune-mcp run starts, never to the agent\nmade: ",
                  "master password to approve it: "}));
    approve.send(std::string(testing::kTestVaultPassword) + "\n");
    ASSERT_TRUE(approve.exited_within(std::chrono::seconds(30)));
    EXPECT_EQ(approve.finish().status, 0);
  } else {
    ASSERT_EQ(as_human(box, {"approve", id}).status, 0);
  }

  testing::McpSession server = box.serve();
  const testing::ToolAnswer answer = server.get_secret("deploy");
  EXPECT_EQ(answer.code, -32009) << answer.line;
  EXPECT_EQ(answer.message, policy::run_only_message("deploy"));
  EXPECT_EQ(answer.line.find("deploy-s3cret-value"), std::string::npos) << answer.line;
  EXPECT_EQ(server.finish().status, 0);
  const RunResult got = box.get("deploy");
  EXPECT_EQ(got.status, 4);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, policy::run_only_message("deploy") + "\n");

  testing::RunOptions run{.args = {"run", "--env", "TOKEN=deploy", "--vault", box.vault_path(), "--",
                                   KESTRUNE_CHILD_PROBE, "env-file", box.dir().file("child-env.txt")},
                          .env = box.env(),
                          .stdin_text = {},
                          .cwd = box.dir().path()};
  const RunResult ran = testing::run_binary(run);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(box.dir().read("child-env.txt").value_or("").find("TOKEN=deploy-s3cret-value\n"), std::string::npos);
  std::vector<std::string> trail = box.audit_summary();
  ASSERT_EQ(trail.size(), 5u);
  std::sort(trail.begin() + 1, trail.begin() + 3);
  EXPECT_EQ(trail, (std::vector<std::string>{"get_secret|deploy|pending_confirmation", "approve|deploy|ok",
                                             "get_secret|deploy|run_only", "get_secret|deploy|run_only",
                                             "run|deploy|granted"}));
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// What the person agrees to, said at approve's password prompt, for a request of get_secret (the
// value goes to the agent) and one of run (into the program, its command line shown quoted):
// every field as the server saw it, what the approval grants, and the time in local time and UTC.
TEST(SealedAgentKey, ApprovesPromptSaysWhatIsAskedForAGetSecretAndARunRequest) {
#ifdef _WIN32
  GTEST_SKIP() << "the test's pseudo-terminal is POSIX only";
#endif
  ToolsSandbox box;
  sealed_vault(box, {test_item("db", "db-s3cret", true), test_item("deploy", "d-s3cret", true)});
  McpSession server = box.serve();
  EXPECT_EQ(server.get_secret("db").code, kPending);
  server.finish();
  const RunResult ran = box.run({"run", "--env", "TOKEN=deploy", "--", "deploy-tool", "--to", "prod site"});
  EXPECT_NE(ran.status, 0) << "nothing starts before the approval";
  const auto queue = policy::load_pending(box.vault_path());
  ASSERT_EQ(queue.size(), 2u);

  const struct {
    const policy::PendingRequest& request;
    std::vector<std::string> options;
    std::string goes;
    std::string grants;
  } cases[] = {
      {queue[0], {}, "to the agent and its model (get_secret)", "1 hour, any number of hand-outs"},
      // box.run puts --vault last, after the program's own arguments.
      {queue[1],
       {"--once"},
       "into the program: \"deploy-tool --to 'prod site' --vault " + box.vault_path() + "\"",
       "once: one hand-out, within 1 hour"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.secret);
    testing::RunOptions options{
        .args = {"approve", c.request.id}, .env = box.env(), .stdin_text = {}, .cwd = box.dir().path()};
    options.args.insert(options.args.end(), c.options.begin(), c.options.end());
    options.args.insert(options.args.end(), {"--vault", box.vault_path()});
    options.stdin_terminal = true;
    testing::RunningProcess approve(options);
    const bool laid_out = wait_for_pieces(
        approve,
        {"request: \"" + c.request.id + "\"\nvault: " + box.vault_path() + "\nagent: \"agent-e2e\"\nsecret: \"" +
             c.request.secret + "\"\ncategory: API key\nhost program: \"" + testing::test_executable_name() +
             "\" at \"",
         "\"\nthe value goes: " + c.goes + "\nmade: " + audit::local_and_utc_timestamp_at(c.request.created_at) +
             "\nnobody waits for it now\napprove grants: " + c.grants +
             "\nas the server saw it; anything running as you (an agent with a shell) could have written it\n"
             "master password to approve it: "});
    approve.send(std::string(testing::kTestVaultPassword) + "\n");
    ASSERT_TRUE(approve.exited_within(std::chrono::seconds(30)));
    const RunResult approved = approve.finish();
    EXPECT_TRUE(laid_out) << approved.err;
    EXPECT_EQ(approved.status, 0);
  }
  EXPECT_EQ(policy::load_grants(box.vault_path()).size(), 2u);
}

}  // namespace
}  // namespace kestrune
