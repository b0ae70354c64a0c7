// The audit log's saved derivations: what the process remembers and prepares must never change
// what is read or written.
#include "audit/sealed_log.hpp"

#include <gtest/gtest.h>

#include "audit/log.hpp"
#include "audit/prefetch.hpp"
#include "platform/files.hpp"
#include "test_os.hpp"
#include "temp_dir.hpp"
#include "vault/blob.hpp"

namespace kestrune::audit {
namespace {

using testing::ScopedEnv;

json::Value record(const std::string& secret) { return audit_record("agent", "get_secret", secret, "granted"); }

class SealedLog : public ::testing::Test {
 protected:
  std::string vault() const { return dir.file("vault.json"); }
  std::string log_file() const { return dir.file("vault.agents-audit.enc"); }

  vault::EncryptedBlob blob_on_disk() const {
    auto blob = vault::blob_from_text(dir.read("vault.agents-audit.enc").value_or(""));
    EXPECT_TRUE(blob) << blob.error();
    return blob.value_or(vault::EncryptedBlob{});
  }

  // What another process would do: seal records and replace the file, behind this one's back.
  void write_as_another_process(const std::vector<json::Value>& records) const {
    auto blob = vault::seal_blob(audit_key_material(vault()), log_text(records));
    ASSERT_TRUE(blob);
    ASSERT_TRUE(platform::write_file_atomic(log_file(), vault::blob_to_text(*blob)));
  }

  testing::TempDir dir;
  ScopedEnv user{"USERNAME", "tester"};
  ScopedEnv computer{"COMPUTERNAME", "box"};
};

TEST_F(SealedLog, ALogChangedByAnotherProcessIsReadNotTheRememberedOne) {
  ASSERT_TRUE(append_audit(vault(), record("mine")));
  ASSERT_EQ(load_audit(vault()).size(), 1u);  // now remembered by this process

  write_as_another_process({record("mine"), record("theirs")});
  const auto records = load_audit(vault());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["secret"], "theirs");

  // And appending builds on what the other process wrote.
  ASSERT_TRUE(append_audit(vault(), record("mine again")));
  EXPECT_EQ(load_audit(vault()).size(), 3u);
}

TEST_F(SealedLog, APreparedKeySealsOneLogOnlyEachWithItsOwnSaltAndNonce) {
  std::vector<vault::EncryptedBlob> blobs;
  for (int i = 0; i < 3; ++i) {
    if (i != 1) {  // the middle append finds no prepared key and derives one itself
      prefetch_audit(vault(), Prefetch::kAtOnce);
      settle_audit_prefetch();
    }
    ASSERT_TRUE(append_audit(vault(), record(std::to_string(i))));
    blobs.push_back(blob_on_disk());
  }
  for (std::size_t a = 0; a < blobs.size(); ++a) {
    for (std::size_t b = a + 1; b < blobs.size(); ++b) {
      EXPECT_NE(blobs[a].salt_b64, blobs[b].salt_b64) << a << " and " << b;
      EXPECT_NE(blobs[a].nonce_b64, blobs[b].nonce_b64) << a << " and " << b;
    }
  }
  // Every log opens under the key material alone, as any reader must be able to do.
  auto plaintext = vault::open_blob(audit_key_material(vault()), blobs.back());
  ASSERT_TRUE(plaintext);
  EXPECT_EQ(parse_log_text(*plaintext).size(), 3u);
}

TEST_F(SealedLog, AKeyPreparedUnderOtherKeyMaterialIsNotUsed) {
  prefetch_audit(vault(), Prefetch::kOneAfterAnother);
  settle_audit_prefetch();
  ScopedEnv other_user("USERNAME", "someone-else");
  ASSERT_TRUE(append_audit(vault(), record("x")));
  auto plaintext = vault::open_blob(audit_key_material(vault()), blob_on_disk());
  ASSERT_TRUE(plaintext) << "sealed under the key material in force now";
}

TEST_F(SealedLog, PrefetchOfAMissingLogLeavesTheLogMissing) {
  prefetch_audit(vault(), Prefetch::kAtOnce);
  settle_audit_prefetch();
  EXPECT_FALSE(dir.exists("vault.agents-audit.enc"));
  EXPECT_TRUE(load_audit(vault()).empty());
}

}  // namespace
}  // namespace kestrune::audit
