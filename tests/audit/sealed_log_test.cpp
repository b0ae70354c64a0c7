// The audit log's saved derivations: a process derives a log's key once and keeps its salt, and
// nothing it remembers or derives ahead changes what is read or written.
#include "audit/sealed_log.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "audit/log.hpp"
#include "audit/log_keys.hpp"
#include "audit/prefetch.hpp"
#include "audit/saved_key.hpp"
#include "platform/files.hpp"
#include "platform/files_lock.hpp"
#include "temp_dir.hpp"
#include "test_os.hpp"
#include "vault/blob.hpp"

namespace kestrune::audit {
namespace {

using testing::ScopedEnv;

json::Value record(const std::string& secret) { return audit_record("agent", "get_secret", secret, "granted"); }

// Each test seals under key material of its own, so no key held since an earlier test helps it.
std::string user_of_this_test() {
  return std::string("tester-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

class SealedLog : public ::testing::Test {
 protected:
  std::string vault() const { return dir.file("vault.json"); }
  std::string log_file() const { return dir.file("vault.agents-audit.enc"); }

  vault::EncryptedBlob blob_on_disk() const {
    auto blob = vault::blob_from_text(dir.read("vault.agents-audit.enc").value_or(""));
    EXPECT_TRUE(blob) << blob.error();
    return blob.value_or(vault::EncryptedBlob{});
  }

  // What another process does: seals records under the same key material and replaces the file
  // behind this one's back, under the salt given (its own derivation, not this process's).
  std::string sealed_by_another_process(const std::vector<json::Value>& records, const LogSalt& salt) const {
    auto key = vault::derive_blob_key(audit_key_material(vault()), salt);
    EXPECT_TRUE(key);
    auto blob = vault::seal_blob_with(*key, log_text(records));
    EXPECT_TRUE(blob);
    return vault::blob_to_text(*blob);
  }
  void write_as_another_process(const std::vector<json::Value>& records, const LogSalt& salt) const {
    ASSERT_TRUE(platform::write_file_atomic(log_file(), sealed_by_another_process(records, salt)));
  }

  LogSalt salt_on_disk() const {
    const auto salt = vault::blob_salt(blob_on_disk());
    EXPECT_TRUE(salt);
    return salt.value_or(LogSalt{});
  }

  static LogSalt fresh_salt(std::uint8_t fill) {
    LogSalt salt;
    salt.fill(fill);
    return salt;
  }

  testing::TempDir dir;
  ScopedEnv user{"USERNAME", user_of_this_test()};
  ScopedEnv computer{"COMPUTERNAME", "box"};
  std::uint64_t derivations_before = log_key_derivations();
  std::uint64_t derived() const { return log_key_derivations() - derivations_before; }
};

TEST_F(SealedLog, ALogIsDerivedOnceAndKeepsItsSaltWithAFreshNonceOnEveryWrite) {
  std::vector<vault::EncryptedBlob> blobs;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(append_audit(vault(), record(std::to_string(i))));
    ASSERT_EQ(load_audit(vault()).size(), static_cast<std::size_t>(i + 1));
    blobs.push_back(blob_on_disk());
  }
  EXPECT_EQ(derived(), 1u) << "one derivation for the new log's salt, none after it";
  for (std::size_t a = 0; a < blobs.size(); ++a) {
    EXPECT_EQ(blobs[a].salt_b64, blobs[0].salt_b64) << a;
    for (std::size_t b = a + 1; b < blobs.size(); ++b)
      EXPECT_NE(blobs[a].nonce_b64, blobs[b].nonce_b64) << a << " and " << b;
  }
  // Every version opens under the key material alone, as any reader must be able to do.
  const auto key = vault::derive_blob_key(audit_key_material(vault()), blobs[0]);
  ASSERT_TRUE(key);
  for (const auto& blob : blobs) EXPECT_TRUE(vault::open_blob_with(*key, blob));
}

TEST_F(SealedLog, ALogRewrittenByAnotherProcessIsReadAndItsKeyDerivedOnlyForANewSalt) {
  ASSERT_TRUE(append_audit(vault(), record("mine")));
  const LogSalt salt = salt_on_disk();

  // Another process rewrites the log under the salt it read: this process holds that key.
  write_as_another_process({record("mine"), record("theirs")}, salt);
  auto records = load_audit(vault());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["secret"], "theirs");
  ASSERT_TRUE(append_audit(vault(), record("mine again")));
  EXPECT_EQ(load_audit(vault()).size(), 3u);
  EXPECT_EQ(derived(), 1u);
  EXPECT_EQ(salt_on_disk(), salt);

  // A log started afresh under another salt costs one more derivation, once.
  write_as_another_process({record("new log")}, fresh_salt(7));
  EXPECT_EQ(load_audit(vault()).size(), 1u);
  ASSERT_TRUE(append_audit(vault(), record("after")));
  EXPECT_EQ(load_audit(vault()).size(), 2u);
  EXPECT_EQ(derived(), 2u);
  EXPECT_EQ(salt_on_disk(), fresh_salt(7)) << "the writer keeps the salt it read";
}

// A process keeps the records of the file it last read or wrote while the file is that one. A file
// another process rewrote in place, of the same size, with its time set back (or, as often, a new
// file that got the inode number of the one it replaced within one tick of the clock) has the
// same identity: its first bytes, which hold its nonce, tell it apart before the next append.
TEST_F(SealedLog, ALogReplacedUnderTheSameIdentityIsReadBeforeTheNextAppend) {
  ASSERT_TRUE(append_audit(vault(), record("aaaa")));
  ASSERT_TRUE(append_audit(vault(), record("mine")));
  const auto identity = platform::file_identity(log_file());
  const auto written_at = std::filesystem::last_write_time(log_file());
  const std::string theirs = sealed_by_another_process({record("aaaa"), record("your")}, salt_on_disk());
  ASSERT_EQ(theirs.size(), dir.read("vault.agents-audit.enc")->size());
  {
    std::ofstream in_place(log_file(), std::ios::binary | std::ios::trunc);
    in_place << theirs;
  }
  std::filesystem::last_write_time(log_file(), written_at);
  if (platform::file_identity(log_file()) != identity) {
    // The Windows run-time library sets a file's time in coarser steps than the file system keeps.
    GTEST_SKIP() << "the modification time cannot be set back exactly here, so the identity cannot be made the same";
  }

  ASSERT_TRUE(append_audit(vault(), record("next")));
  std::vector<std::string> secrets;
  for (const auto& r : load_audit(vault())) secrets.push_back(r["secret"]);
  EXPECT_EQ(secrets, (std::vector<std::string>{"aaaa", "your", "next"}));
}

// Logs written before keep opening: under the variables as they were and the path as given.
TEST_F(SealedLog, ALogSealedUnderTheEarlierMaterialOpensAndTheNextWriteSealsUnderThePresentOne) {
  ScopedEnv no_computer("COMPUTERNAME", std::nullopt);
  const std::string given = dir.path() + "/./vault.json";
  ASSERT_NE(earlier_audit_key_material(given), audit_key_material(given));
  auto before = vault::seal_blob(earlier_audit_key_material(given), log_text({record("before")}));
  ASSERT_TRUE(before);
  ASSERT_TRUE(platform::write_file_atomic(log_file(), vault::blob_to_text(*before)));

  ASSERT_EQ(load_audit(given).size(), 1u);
  ASSERT_TRUE(append_audit(given, record("after")));
  EXPECT_EQ(load_audit(vault()).size(), 2u) << "the same trail under another spelling";
  EXPECT_TRUE(vault::open_blob(audit_key_material(given), blob_on_disk()));
  EXPECT_FALSE(vault::open_blob(earlier_audit_key_material(given), blob_on_disk()));
  EXPECT_TRUE(moved_aside_logs(vault()).empty());
  EXPECT_EQ(derived(), 2u) << "the present material tried first, then the earlier one; the salt kept";
}

TEST_F(SealedLog, PrefetchDerivesTheKeyTheFirstReadAndWriteNeed) {
  write_as_another_process({record("there")}, fresh_salt(3));
  prefetch_audit(vault());
  EXPECT_EQ(load_audit(vault()).size(), 1u) << "waits for the derivation under way, runs none of its own";
  ASSERT_TRUE(append_audit(vault(), record("here")));
  settle_audit_prefetch();
  EXPECT_EQ(derived(), 1u);

  // With no log yet, the key prepared is the one a new log is sealed with.
  testing::TempDir other;
  const std::string other_vault = other.file("vault.json");
  prefetch_audit(other_vault);
  settle_audit_prefetch();
  EXPECT_FALSE(other.exists("vault.agents-audit.enc")) << "preparing writes nothing";
  EXPECT_FALSE(other.exists("vault.agents-audit.key")) << "nor keeps a key no record was written under";
  EXPECT_TRUE(load_audit(other_vault).empty());
  EXPECT_FALSE(other.exists("vault.agents-audit.key")) << "reading keeps none either";
  ASSERT_TRUE(append_audit(other_vault, record("first")));
  EXPECT_EQ(derived(), 2u);
}

// Another process waiting for the folder's lock must never wait for this one's Argon2id: the test
// holds the lock while an append needs a key, and the key is derived all the same.
TEST_F(SealedLog, KeysAreDerivedBeforeTheLockIsTakenNeverWhileHoldingIt) {
  write_as_another_process({record("old")}, fresh_salt(1));
  const std::string restarted = sealed_by_another_process({record("old"), record("restarted")}, fresh_salt(2));
  std::optional<platform::FilesLock> held(std::in_place, vault());
  auto appended = std::async(std::launch::async, [&] { return append_audit(vault(), record("new")); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (derived() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(derived(), 1u) << "the key was derived while another holder had the lock";
  EXPECT_EQ(appended.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "but nothing was written";
  EXPECT_EQ(load_audit(vault()).size(), 1u);

  // Meanwhile another process starts the log afresh under a salt this one has no key for: the
  // append lets go of the lock, derives it, and tries again.
  ASSERT_TRUE(platform::write_file_atomic(log_file(), restarted));
  held.reset();
  const auto result = appended.get();
  ASSERT_TRUE(result) << result.error();
  const auto records = load_audit(vault());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1]["secret"], "restarted");
  EXPECT_EQ(records[2]["secret"], "new");
  EXPECT_EQ(salt_on_disk(), fresh_salt(2));
  EXPECT_EQ(derived(), 2u);
}

// The key kept beside the vault: a process that starts after another opened the log derives
// nothing for it, and neither does one that starts the log again after it was lost.
TEST_F(SealedLog, TheKeyKeptBesideTheVaultSparesEveryLaterProcessItsDerivation) {
  ASSERT_TRUE(append_audit(vault(), record("first")));
  EXPECT_EQ(derived(), 1u);
  const auto kept = read_saved_log_key(dir.file("vault.agents-audit.key"), audit_key_material(vault()));
  ASSERT_TRUE(kept) << "the key is kept once derived";
  EXPECT_EQ(kept->salt, salt_on_disk());

  forget_what_the_process_holds();  // the next process
  ASSERT_EQ(load_audit(vault()).size(), 1u);
  ASSERT_TRUE(append_audit(vault(), record("second")));
  EXPECT_EQ(load_audit(vault()).size(), 2u);

  std::filesystem::remove(log_file());
  forget_what_the_process_holds();
  ASSERT_TRUE(append_audit(vault(), record("a new log")));
  EXPECT_EQ(derived(), 1u) << "neither the next process nor a new log derived again";
  EXPECT_EQ(salt_on_disk(), kept->salt);
  // Any reader still opens it from the key material alone: the log's format is as it was.
  const auto opened = vault::open_blob(audit_key_material(vault()), blob_on_disk());
  ASSERT_TRUE(opened);
  EXPECT_NE(opened->find("a new log"), std::string::npos);
  if (const auto why = testing::owner_only_unverifiable()) GTEST_SKIP() << *why;
  EXPECT_EQ(testing::not_owner_only(dir.file("vault.agents-audit.key")), std::nullopt);
}

// A vault folder moved or copied elsewhere once lost its trail: the kept key was kept for the old
// path, the log opened under neither material and was moved aside. The kept key opens it now
// (its AEAD tag says it is the log's own key) and the next write seals it under the new path's.
TEST_F(SealedLog, AFolderMovedOrCopiedElsewhereKeepsItsTrail) {
  ASSERT_TRUE(append_audit(vault(), record("before the move")));
  testing::TempDir copy;
  const std::string copied_vault = copy.file("vault.json");
  for (const char* name : {"vault.agents-audit.enc", "vault.agents-audit.key"}) {
    ASSERT_TRUE(platform::write_file_atomic(copy.file(name), dir.read(name).value_or("")));
  }
  ASSERT_NE(audit_key_material(copied_vault), audit_key_material(vault()));
  forget_what_the_process_holds();  // the next process, in the new place
  const std::uint64_t before = log_key_derivations();

  const auto read = load_audit(copied_vault);
  ASSERT_EQ(read.size(), 1u) << "read with the kept key";
  EXPECT_EQ(log_key_derivations() - before, 0u);
  ASSERT_TRUE(append_audit(copied_vault, record("after the move")));
  const auto records = load_audit(copied_vault);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["secret"], "before the move");
  EXPECT_TRUE(moved_aside_logs(copied_vault).empty());
  EXPECT_EQ(log_key_derivations() - before, 1u) << "the new place's key, once";
  // Sealed under the new place's material now, its key kept for it; the original is untouched.
  auto moved_blob = vault::blob_from_text(copy.read("vault.agents-audit.enc").value_or(""));
  ASSERT_TRUE(moved_blob);
  EXPECT_TRUE(vault::open_blob(audit_key_material(copied_vault), *moved_blob));
  EXPECT_TRUE(read_saved_log_key(copy.file("vault.agents-audit.key"), audit_key_material(copied_vault)));
  EXPECT_TRUE(vault::open_blob(audit_key_material(vault()), blob_on_disk()));
}

// A kept key that does not hold for this log is never used: the key is derived again, the log
// opens with its whole history (nothing moved aside) and the kept copy is made right.
TEST_F(SealedLog, AKeptKeyThatDoesNotHoldIsDerivedAgainAndTheLogKeepsItsHistory) {
  const auto flip_key_character = [](std::string& text) {
    const auto at = text.find("\"key_b64\":\"") + 12;
    text[at] = text[at] == 'A' ? 'B' : 'A';
  };
  const struct {
    const char* what;
    std::function<void(std::string& text, const std::string& path, const std::string& vault_path)> spoil;
    bool kept_again;  // whether the right key can be kept once derived
  } cases[] = {
      {"one character of the key changed", [&](std::string& text, auto&, auto&) { flip_key_character(text); }, true},
      {"cut short", [](std::string& text, auto&, auto&) { text.pop_back(); }, true},
      {"a character more", [](std::string& text, auto&, auto&) { text += ' '; }, true},
      {"empty", [](std::string& text, auto&, auto&) { text.clear(); }, true},
      {"kept for other key material (another user or computer)",
       [](std::string& text, const std::string& path, const std::string& vault_path) {
         auto key = vault::derive_blob_key(audit_key_material(vault_path), LogSalt{});
         ASSERT_TRUE(key);
         save_log_key(path, "kestrune-audit-v1|someone|elsewhere|" + vault_path, *key);
         text = platform::read_text_file(path).value_or("");
       },
       true},
      {"a folder in its place",
       [](std::string& text, const std::string& path, auto&) {
         text.clear();
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir folder;
    const std::string vault_path = folder.file("vault.json");
    const std::string key_path = folder.file("vault.agents-audit.key");
    ASSERT_TRUE(append_audit(vault_path, record("history")));
    const std::uint64_t before = log_key_derivations();
    std::string text = folder.read("vault.agents-audit.key").value_or("");
    c.spoil(text, key_path, vault_path);
    if (!std::filesystem::is_directory(key_path)) ASSERT_TRUE(platform::write_file_atomic(key_path, text));
    forget_what_the_process_holds();

    ASSERT_TRUE(append_audit(vault_path, record("after")));
    const auto records = load_audit(vault_path);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["secret"], "history");
    EXPECT_TRUE(moved_aside_logs(vault_path).empty());
    EXPECT_EQ(log_key_derivations() - before, 1u);
    EXPECT_EQ(read_saved_log_key(key_path, audit_key_material(vault_path)).has_value(), c.kept_again);
  }
}

#ifndef _WIN32
// Another user who can put a file beside the vault (a shared folder) and knows the key material,
// which is no secret, writes a key file whose check holds, with a key of their own. Were it used,
// a new log would be sealed under their key. It is not: the log is sealed under the derived key.
TEST_F(SealedLog, AKeyFileOfAnotherUserIsNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
  vault::PreparedBlobKey planted;
  planted.salt = fresh_salt(5);
  planted.key = vault::SecretKey::random();
  const std::string key_path = dir.file("vault.agents-audit.key");
  save_log_key(key_path, audit_key_material(vault()), planted);
  ASSERT_TRUE(read_saved_log_key(key_path, audit_key_material(vault()))) << "a check that holds";
  ASSERT_EQ(::chown(key_path.c_str(), 65534, 65534), 0);

  ASSERT_TRUE(append_audit(vault(), record("mine")));
  EXPECT_NE(salt_on_disk(), planted.salt);
  EXPECT_FALSE(vault::open_blob_with(planted, blob_on_disk()));
  EXPECT_TRUE(vault::open_blob(audit_key_material(vault()), blob_on_disk()));
  EXPECT_EQ(derived(), 1u);
}
#endif

}  // namespace
}  // namespace kestrune::audit
