// Unlocking: the password first, then silently the agent key; every row of the failure table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "json/writer.hpp"
#include "platform/credential_store.hpp"
#include "temp_dir.hpp"
#include "test_os.hpp"
#include "vault/base64.hpp"
#include "vault/items.hpp"
#include "vault/kdf.hpp"
#include "vault/records.hpp"
#include "vault/sealed_agent_key.hpp"
#include "vault/unlock.hpp"
#include "vault/vault_file.hpp"
#include "vault_fixtures.hpp"

namespace kestrune::vault {
namespace {

using testing::TempDir;

// Sets or unsets the two unlocking variables for one test and restores them afterwards.
class UnlockEnvironment {
 public:
  UnlockEnvironment() {
    for (const char* name : kNames) {
      saved_.push_back(testing::get_env(name));
      testing::set_env(name, std::nullopt);
    }
  }
  ~UnlockEnvironment() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) testing::set_env(kNames[i], saved_[i]);
  }
  void password(const std::string& value) { testing::set_env("KESTRUNE_PASSWORD", value); }
  void agent_key(const std::string& value) { testing::set_env("KESTRUNE_AGENT_KEY", value); }

 private:
  static constexpr const char* kNames[] = {"KESTRUNE_PASSWORD", "KESTRUNE_AGENT_KEY"};
  std::vector<std::optional<std::string>> saved_;
};

// One vault (password "pw") with an agent key file (agent key "ak"), built once for the suite:
// each costs a key derivation.
class Unlock : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = std::make_unique<TempDir>();
    data_key_ = std::make_unique<SecretKey>(
        testing::write_test_vault(vault_path(), {testing::test_item("db", "db-secret", true)}, "pw"));
    testing::write_agent_key_file(vault_path(), *data_key_, "ak");
  }
  static void TearDownTestSuite() {
    data_key_.reset();
    shared_.reset();
  }
  static std::string vault_path() { return shared_->file("vault.json"); }

  // A copy of the shared vault without its agent key file, for tests that write their own.
  std::string lone_vault_path() {
    own_.write("lone.json", *shared_->read("vault.json"));
    return own_.file("lone.json");
  }
  std::string lone_agent_key_path() const { return own_.file("lone.agent-key.json"); }

  void expect_error(const std::string& path, std::string_view expected) {
    auto opened = open_vault(path);
    ASSERT_FALSE(opened.has_value()) << "opened; expected " << expected;
    EXPECT_EQ(opened.error(), expected);
  }
  // No key at all: the text, then what the credential store said when asked (which depends on the
  // machine the test runs on: a session bus or none).
  void expect_no_key(const std::string& path, std::string_view expected) {
    auto opened = open_vault(path);
    ASSERT_FALSE(opened.has_value()) << "opened; expected " << expected;
    EXPECT_TRUE(
        opened.error().starts_with(std::string(expected) + "; " + std::string(platform::credential_store_name()) + " "))
        << opened.error();
  }
  void expect_opens(const std::string& path) {
    auto opened = open_vault(path);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_TRUE(opened->data_key == *data_key_);
    EXPECT_EQ(find_item_by_title(*opened, "db")->password, "db-secret");
  }

  static std::unique_ptr<TempDir> shared_;
  static std::unique_ptr<SecretKey> data_key_;
  TempDir own_;
  UnlockEnvironment env_;
};

std::unique_ptr<TempDir> Unlock::shared_;
std::unique_ptr<SecretKey> Unlock::data_key_;

TEST_F(Unlock, CorrectPasswordOpensWithoutReadingTheAgentKeyFile) {
  const std::string path = lone_vault_path();
  own_.write("lone.agent-key.json", "not json");
  env_.password("pw");
  env_.agent_key("ak");
  expect_opens(path);
}

TEST_F(Unlock, WrongPasswordFallsBackToTheAgentKey) {
  env_.password("wrong");
  env_.agent_key("ak");
  expect_opens(vault_path());
}

TEST_F(Unlock, AgentKeyAloneOpens) {
  env_.agent_key("ak");
  expect_opens(vault_path());
}

TEST_F(Unlock, NoUsablePasswordAndNoAgentKeySaysWhichOneIsMissing) {
  expect_no_key(vault_path(), "KESTRUNE_PASSWORD / KESTRUNE_AGENT_KEY are not set");
  env_.password("pw ");  // trailing space: another password, which fails
  expect_no_key(vault_path(), "KESTRUNE_PASSWORD does not open this vault and KESTRUNE_AGENT_KEY is not set");
}

TEST_F(Unlock, EmptyPasswordCountsAsSet) {
  const std::string path = own_.file("empty.json");
  const SecretKey key = testing::write_test_vault(path, {}, "");
  env_.password("");
  auto opened = open_vault(path);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_TRUE(opened->data_key == key);
}

TEST_F(Unlock, AgentKeyFileThatCannotBeReadIsNotCreated) {
  env_.agent_key("ak");
  const std::string path = lone_vault_path();
  expect_error(path, "agent key is not created (create it in KestRune)");
  own_.write("lone.agent-key.json", "{\"salt_b64\":\"\xff\"}");
  expect_error(path, "agent key is not created (create it in KestRune)");
}

TEST_F(Unlock, AgentKeyFileThatIsNotAnAgentKeyFileIsAParseError) {
  env_.agent_key("ak");
  const std::string path = lone_vault_path();
  own_.write("lone.agent-key.json", "{}");
  expect_error(path, "parse agent key: missing field `salt_b64` at line 1 column 2");
  own_.write("lone.agent-key.json", "{\"salt_b64\":\"AAAAAAAAAAAAAAAAAAAAAA==\",\"wrapped_dek\":[\"n\"]}");
  auto opened = open_vault(path);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(
      opened.error().starts_with("parse agent key: invalid length 1, expected struct WrappedDek with 2 elements"))
      << opened.error();
}

TEST_F(Unlock, AgentKeyThatDoesNotUnwrapIsRejected) {
  const std::string path = lone_vault_path();
  env_.agent_key("ak");
  const std::string good = *shared_->read("vault.agent-key.json");
  const auto with_salt = [&](const std::string& salt_b64) {
    std::string text = good;
    const auto start = text.find("\"salt_b64\": \"") + 13;
    text.replace(start, text.find('"', start) - start, salt_b64);
    own_.write("lone.agent-key.json", text);
  };
  with_salt(base64_encode(Bytes(15, 1)));  // 15 bytes: rejected before any derivation
  expect_error(path, "agent key rejected");
  with_salt("not base64");
  expect_error(path, "agent key rejected");

  own_.write("lone.agent-key.json", good);
  env_.agent_key("ak ");
  expect_error(path, "agent key rejected");
}

// The whole line agent-key --print shows, pasted as the value: the key is used byte for byte, and
// the refusal says what to give instead.
TEST_F(Unlock, AKeyGivenWithItsVariablesNameIsRefusedSayingSo) {
  env_.agent_key("KESTRUNE_AGENT_KEY=ak");
  expect_error(vault_path(),
               "agent key rejected (it begins with \"KESTRUNE_AGENT_KEY=\": give only what follows the = of the line "
               "kestrune-vault agent-key printed)");
  env_.agent_key("ak");
  expect_opens(vault_path());
}

TEST_F(Unlock, VaultSaltThatIsNotBase64LeavesTheDecisionToTheAgentKey) {
  std::string text = *shared_->read("vault.json");
  const auto start = text.find("\"salt_b64\": \"") + 13;
  text.replace(start, text.find('"', start) - start, "%%%");
  own_.write("bad-salt.json", text);
  own_.write("bad-salt.agent-key.json", *shared_->read("vault.agent-key.json"));
  env_.password("pw");
  expect_no_key(own_.file("bad-salt.json"),
                "KESTRUNE_PASSWORD does not open this vault and KESTRUNE_AGENT_KEY is not set");
  env_.agent_key("ak");
  expect_opens(own_.file("bad-salt.json"));
}

// The password's derivation starts from the salt read early; it must count only when the parsed
// vault holds that salt, and a vault it cannot read early must still open.
TEST_F(Unlock, EarlyDerivationNeverChangesTheOutcome) {
  env_.password("pw");
  const auto vault = parse_vault(*shared_->read("vault.json"));
  ASSERT_TRUE(vault);
  const json::Value array_form = json::Value::array(
      {vault->salt_b64,
       json::Value{{"nonce_b64", vault->wrapped_dek.nonce_b64}, {"ciphertext_b64", vault->wrapped_dek.ciphertext_b64}},
       json::Value::array()});
  own_.write("array.json", json::write_compact(array_form));  // no top-level salt member to read early
  auto opened = open_vault(own_.file("array.json"));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->data_key == *data_key_);

  // A salt read early that the parse then rejects (a repeated key) leaves only the parse error.
  std::string text = *shared_->read("vault.json");
  text.insert(1, "\n  \"salt_b64\": \"AAAAAAAAAAAAAAAAAAAAAA==\",");
  own_.write("repeated.json", text);
  auto repeated = open_vault(own_.file("repeated.json"));
  ASSERT_FALSE(repeated);
  EXPECT_TRUE(repeated.error().starts_with("parse vault: duplicate field `salt_b64`")) << repeated.error();
}

TEST_F(Unlock, VaultFileErrorsComeFirst) {
  env_.password("pw");
  auto missing = open_vault(own_.file("absent.json"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("read vault: ")) << missing.error();

  UnlockEnvironment nothing_set;
  auto still_missing = open_vault(own_.file("absent.json"));
  ASSERT_FALSE(still_missing.has_value());
  EXPECT_TRUE(still_missing.error().starts_with("read vault: ")) << still_missing.error();

  own_.write("broken.json", "{\"salt_b64\": 1}");
  auto broken = open_vault(own_.file("broken.json"));
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("parse vault: ")) << broken.error();
}

// The same vault with a sealed agent key file ("sk") instead: the agent key yields the agent's key
// pair, never the data key, and the password still opens the vault fully.
class SealedUnlock : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = std::make_unique<TempDir>();
    testing::write_test_vault(vault_path(), {testing::test_item("db", "db-secret", true)}, "pw");
    pair_ = std::make_unique<AgentKeyPair>(testing::write_sealed_agent_key_file(vault_path(), "sk"));
  }
  static void TearDownTestSuite() {
    pair_.reset();
    shared_.reset();
  }
  static std::string vault_path() { return shared_->file("vault.json"); }

  void expect_sealed(const std::string& path) {
    auto opened = open_vault_access(path);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    const auto* sealed = std::get_if<SealedVault>(&*opened);
    ASSERT_NE(sealed, nullptr) << "opened with full access";
    EXPECT_EQ(sealed->key_pair.public_key, pair_->public_key);
    EXPECT_TRUE(sealed->key_pair.secret_key == pair_->secret_key);
    EXPECT_EQ(sealed->vault, *read_vault_file(path));
  }

  static std::unique_ptr<TempDir> shared_;
  static std::unique_ptr<AgentKeyPair> pair_;
  TempDir own_;
  UnlockEnvironment env_;
};

std::unique_ptr<TempDir> SealedUnlock::shared_;
std::unique_ptr<AgentKeyPair> SealedUnlock::pair_;

TEST_F(SealedUnlock, AgentKeyYieldsTheKeyPairAndNeverTheDataKey) {
  env_.agent_key("sk");
  const std::uint64_t before = derivations_run();
  expect_sealed(vault_path());
  EXPECT_EQ(derivations_run() - before, 1u) << "opening with a sealed agent key is one derivation";

  // Callers that need the data key are told why they get none.
  EXPECT_EQ(open_vault(vault_path()).error(), kAgentKeySealedText);
  EXPECT_EQ(unlock_with_agent_key(vault_path()).error(), kAgentKeySealedText);
  env_.password("wrong");
  expect_sealed(vault_path());
}

TEST_F(SealedUnlock, PasswordStillOpensTheVaultFully) {
  env_.password("pw");
  env_.agent_key("sk");
  auto opened = open_vault_access(vault_path());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const auto* unlocked = std::get_if<UnlockedVault>(&*opened);
  ASSERT_NE(unlocked, nullptr) << "the password opened only the sealed side";
  EXPECT_EQ(find_item_by_title(*unlocked, "db")->password, "db-secret");
}

TEST_F(SealedUnlock, AgentKeyOrFileThatDoNotMatchAreRejected) {
  const std::string good = *shared_->read("vault.agent-key.json");
  const auto file = std::get<SealedAgentKeyFile>(*parse_agent_key_file(good));
  const auto other = create_sealed_agent_key("another agent key");
  ASSERT_TRUE(other.has_value());
  struct Case {
    std::string agent_key;
    std::string file_text;
    std::string expected;
    std::uint64_t derivations;
  };
  const auto with = [](SealedAgentKeyFile changed) { return agent_key_file_to_text(changed); };
  const Case cases[] = {
      {"sk ", good, "agent key rejected", 1},
      {"sk", with({file.salt_b64, other->file.public_key_b64}), "agent key rejected", 1},
      {"sk", with({base64_encode(Bytes(15, 1)), file.public_key_b64}), "agent key rejected", 0},
      {"sk", with({"not base64", file.public_key_b64}), "agent key rejected", 0},
      {"sk", with({file.salt_b64, base64_encode(Bytes(31, 1))}), "agent key rejected", 0},
      {"sk", with({file.salt_b64, "%%%"}), "agent key rejected", 0},
      {"sk", R"({"kind":"sealed-v9","salt_b64":"s","public_key_b64":"p"})", "parse agent key: unknown kind sealed-v9",
       0},
      {"sk", R"({"kind":"sealed-v1","salt_b64":"s"})",
       "parse agent key: missing field `public_key_b64` at line 1 column 35", 0},
  };
  const std::string path = own_.file("lone.json");
  own_.write("lone.json", *shared_->read("vault.json"));
  for (const Case& c : cases) {
    env_.agent_key(c.agent_key);
    own_.write("lone.agent-key.json", c.file_text);
    const std::uint64_t before = derivations_run();
    auto opened = open_vault_access(path);
    ASSERT_FALSE(opened.has_value()) << c.file_text;
    EXPECT_EQ(opened.error(), c.expected) << c.file_text;
    EXPECT_EQ(derivations_run() - before, c.derivations) << c.file_text;
  }
}

}  // namespace
}  // namespace kestrune::vault
