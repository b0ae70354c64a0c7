// The agent's key pair: derived from the agent key text in one derivation, checked against the
// file's public key, and the same pair libsodium gives for the same seed.
#include <gtest/gtest.h>

#include <sodium.h>

#include <array>

#include "vault/base64.hpp"
#include "vault/kdf.hpp"
#include "vault/sealed_agent_key.hpp"

namespace kestrune::vault {
namespace {

TEST(SealedAgentKey, PairIsLibsodiumsSeedPairOfOneArgon2idDerivation) {
  const std::uint64_t before = derivations_run();
  auto created = create_sealed_agent_key("agent key text");
  ASSERT_TRUE(created.has_value()) << created.error().text();
  EXPECT_EQ(derivations_run() - before, 1u) << "making a sealed agent key is one derivation";

  // The same pair computed with libsodium alone, from the file's salt.
  const auto salt = base64_decode(created->file.salt_b64);
  ASSERT_TRUE(salt.has_value());
  ASSERT_EQ(salt->size(), kSaltSize);
  std::array<unsigned char, crypto_box_SEEDBYTES> seed{};
  const std::string_view text = "agent key text";
  ASSERT_EQ(crypto_pwhash(seed.data(), seed.size(), text.data(), text.size(), salt->data(), 3, 64u << 20,
                          crypto_pwhash_ALG_ARGON2ID13),
            0);
  std::array<unsigned char, crypto_box_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_box_SECRETKEYBYTES> secret_key{};
  crypto_box_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  EXPECT_EQ(created->key_pair.public_key, public_key);
  EXPECT_EQ(created->file.public_key_b64, base64_encode(public_key));
  EXPECT_TRUE(created->key_pair.secret_key == *SecretKey::from_bytes(secret_key));

  // Two keys made from the same text differ: each has its own salt.
  auto again = create_sealed_agent_key("agent key text");
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->file.salt_b64, created->file.salt_b64);
  EXPECT_NE(again->key_pair.public_key, created->key_pair.public_key);

  const std::uint64_t before_open = derivations_run();
  auto opened = open_sealed_agent_key("agent key text", created->file);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(derivations_run() - before_open, 1u) << "opening a sealed agent key is one derivation";
  EXPECT_EQ(opened->public_key, public_key);
  EXPECT_TRUE(opened->secret_key == created->key_pair.secret_key);

  // Another file's public key with this salt: the derived pair is not the file's.
  auto mixed = open_sealed_agent_key("agent key text", {created->file.salt_b64, again->file.public_key_b64});
  ASSERT_FALSE(mixed.has_value());
  EXPECT_EQ(mixed.error(), VaultError::wrong_password_or_damaged());
}

// A file whose salt or public key cannot be right is refused before the derivation is paid for.
TEST(SealedAgentKey, DamagedFileIsRefusedWithoutADerivation) {
  const std::string salt = base64_encode(Bytes(kSaltSize, 7));
  const std::string public_key = base64_encode(Bytes(kPublicKeySize, 9));
  const std::pair<SealedAgentKeyFile, VaultError::Kind> cases[] = {
      {{base64_encode(Bytes(15, 7)), public_key}, VaultError::Kind::WrongPasswordOrDamaged},
      {{base64_encode(Bytes(17, 7)), public_key}, VaultError::Kind::WrongPasswordOrDamaged},
      {{salt, base64_encode(Bytes(31, 9))}, VaultError::Kind::WrongPasswordOrDamaged},
      {{salt, base64_encode(Bytes(33, 9))}, VaultError::Kind::WrongPasswordOrDamaged},
      {{salt, ""}, VaultError::Kind::WrongPasswordOrDamaged},
      {{"AAECAwQFBgcICQoLDA0ODw", public_key}, VaultError::Kind::Base64Failure},  // padding left off
      {{salt, "not base64"}, VaultError::Kind::Base64Failure},
  };
  for (const auto& [file, kind] : cases) {
    const std::uint64_t before = derivations_run();
    auto opened = open_sealed_agent_key("agent key text", file);
    ASSERT_FALSE(opened.has_value()) << file.salt_b64 << " " << file.public_key_b64;
    EXPECT_EQ(opened.error().kind(), kind) << file.salt_b64 << " " << file.public_key_b64;
    EXPECT_EQ(derivations_run(), before) << file.salt_b64 << " " << file.public_key_b64;
  }
}

}  // namespace
}  // namespace kestrune::vault
