// The worked examples of docs/FORMAT.md, byte for byte: what another implementation of the format
// checks itself against must be what this one reads and writes.
#include <gtest/gtest.h>

#include <array>

#include "vault/aead.hpp"
#include "vault/base64.hpp"
#include "vault/blob.hpp"
#include "vault/items.hpp"
#include "vault/kdf.hpp"
#include "vault/keys.hpp"
#include "vault/labels.hpp"
#include "vault/records.hpp"

namespace kestrune::vault {
namespace {

constexpr std::string_view kExampleVault = R"({
  "salt_b64": "AAECAwQFBgcICQoLDA0ODw==",
  "wrapped_dek": {
    "nonce_b64": "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZX",
    "ciphertext_b64": "ZTASKCUltCUHcQsUo86Hen+5x0ribMgVlUCIozSbjYt9L68NNKkKZBrEA6BLIslR"
  },
  "items": [
    {
      "id": "id-db",
      "version": 1,
      "nonce_b64": "YGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3",
      "ciphertext_b64": "kwUpQqdLuajOLPFtMI0N7R6YwHBL3/sCAgAV2E/m5/VN8BB0A4oGQyHdSRrlmCQit516WDKgCdEkYpuWCKzl5CmOG/p+auAgDn4nQUYmdosGUqyN0aF9kN72Ps6iWZhenq/En9Hz8PqTCzor62dwd5GnYxcBDoFBOP1NKU7B6XThmw6FCUL0UQNNMOp7Hz7IGe1Cec8Ia32+eg=="
    }
  ]
})";

constexpr std::string_view kExampleBlob = R"({
  "format": "kestrune-export-enc-1",
  "salt_b64": "AAECAwQFBgcICQoLDA0ODw==",
  "nonce_b64": "gIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaX",
  "ciphertext_b64": "yFPeT90mEunMM3OHn4MU2XpuC9DX"
})";

template <std::size_t N>
std::array<std::uint8_t, N> counting_bytes(std::uint8_t first) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

TEST(FormatExample, VaultIsReadUnlockedAndReproducedByteForByte) {
  auto vault = parse_vault(kExampleVault);
  ASSERT_TRUE(vault.has_value()) << vault.error();
  EXPECT_EQ(vault_to_text(*vault), kExampleVault);

  const auto salt = counting_bytes<kSaltSize>(0x00);
  ASSERT_EQ(base64_encode(salt), vault->salt_b64);
  auto kek = derive_key("test-pass", salt);
  ASSERT_TRUE(kek.has_value());
  auto data_key = unwrap_data_key(*kek, vault->wrapped_dek);
  ASSERT_TRUE(data_key.has_value()) << data_key.error().text();
  EXPECT_TRUE(*data_key == *SecretKey::from_bytes(counting_bytes<32>(0x20)));
  EXPECT_EQ(base64_encode(*seal_with_nonce(*kek, counting_bytes<kNonceSize>(0x40), data_key->bytes(), kDataKeyLabel)),
            vault->wrapped_dek.ciphertext_b64);

  Item expected = new_item("id-db", "db");
  expected.username = "agent";
  expected.password = "s3cret";
  expected.agent_allow = true;
  const UnlockedVault unlocked{*vault, std::move(*data_key)};
  EXPECT_EQ(find_item_by_title(unlocked, "db"), expected);
  EXPECT_EQ(base64_encode(*seal_with_nonce(unlocked.data_key, counting_bytes<kNonceSize>(0x60),
                                           byte_view(item_to_json(expected)), "kestrune-item-v1:id-db:1")),
            vault->items[0].ciphertext_b64);
}

TEST(FormatExample, BlobOpensAndIsReproducedByteForByte) {
  auto blob = blob_from_text(kExampleBlob);
  ASSERT_TRUE(blob.has_value()) << blob.error();
  EXPECT_EQ(blob_to_text(*blob), kExampleBlob);
  auto key = derive_blob_key("blob-material", *blob);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(open_blob_with(*key, *blob), "hello");
  EXPECT_EQ(base64_encode(*seal_with_nonce(key->key, counting_bytes<kNonceSize>(0x80), byte_view("hello"),
                                           "kestrune-export-v1")),
            blob->ciphertext_b64);
}

}  // namespace
}  // namespace kestrune::vault
