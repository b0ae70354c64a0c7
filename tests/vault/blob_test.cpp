// Encrypted blobs: the written form, the reading rules and the order in which opening fails.
#include "vault/blob.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "vault/aead.hpp"
#include "vault/base64.hpp"

namespace kestrune::vault {
namespace {

const std::string kNotBase64 = "!";

std::string flip_byte(const std::string& b64, std::size_t index) {
  Bytes bytes = *base64_decode(b64);
  bytes[index] ^= 0x01;
  return base64_encode(bytes);
}

// One sealed blob and its derived key, shared by the suite: each derivation costs 64 MiB.
class Blob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    blob_ = std::make_unique<EncryptedBlob>(*seal_blob("material", kPlaintext));
    key_ = std::make_unique<PreparedBlobKey>(*derive_blob_key("material", *blob_));
  }
  static void TearDownTestSuite() {
    blob_.reset();
    key_.reset();
  }

  static constexpr std::string_view kPlaintext = "{\"a\":1}\n{\"b\":\"ü\"}\n";
  static std::unique_ptr<EncryptedBlob> blob_;
  static std::unique_ptr<PreparedBlobKey> key_;
};

std::unique_ptr<EncryptedBlob> Blob::blob_;
std::unique_ptr<PreparedBlobKey> Blob::key_;

TEST_F(Blob, SealsWithTheFormatTagAndFreshSaltAndNonce) {
  EXPECT_EQ(blob_->format, "kestrune-export-enc-1");
  EXPECT_EQ(base64_decode(blob_->salt_b64)->size(), 16u);
  EXPECT_EQ(base64_decode(blob_->nonce_b64)->size(), 24u);
  EXPECT_EQ(base64_decode(blob_->ciphertext_b64)->size(), kPlaintext.size() + 16);
  EXPECT_EQ(open_blob("material", *blob_), kPlaintext);

  // The associated data is the blob label alone.
  EXPECT_EQ(open_sealed(key_->key, *to_nonce(*base64_decode(blob_->nonce_b64)), *base64_decode(blob_->ciphertext_b64),
                        "kestrune-export-v1"),
            kPlaintext);
}

TEST_F(Blob, SealingTwiceGivesDifferentBlobsAndAnEmptyPlaintextIsTheTagAlone) {
  auto empty = seal_blob("material", "");
  ASSERT_TRUE(empty.has_value()) << empty.error().text();
  EXPECT_NE(empty->salt_b64, blob_->salt_b64);
  EXPECT_NE(empty->nonce_b64, blob_->nonce_b64);
  EXPECT_EQ(base64_decode(empty->ciphertext_b64)->size(), 16u);
  EXPECT_EQ(open_blob("material", *empty), "");
}

TEST_F(Blob, PreparedKeySealsWithItsOwnSalt) {
  auto prepared = prepare_blob_key("other material");
  ASSERT_TRUE(prepared.has_value());
  const std::string salt_b64 = base64_encode(prepared->salt);
  auto sealed = seal_blob_with(std::move(*prepared), "text");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->salt_b64, salt_b64);
  EXPECT_EQ(open_blob("other material", *sealed), "text");
  EXPECT_EQ(open_blob("material", *sealed).error(), VaultError::wrong_password_or_damaged());
}

TEST_F(Blob, SealedStraightIntoTheWrittenFormItReadsAsAnyBlob) {
  for (const std::string_view plaintext : {std::string_view(), kPlaintext}) {
    const auto text = seal_blob_text_with(*key_, plaintext);
    ASSERT_TRUE(text.has_value());
    const auto blob = blob_from_text(*text);
    ASSERT_TRUE(blob.has_value()) << blob.error();
    EXPECT_EQ(blob_to_text(*blob), *text);
    EXPECT_EQ(blob->salt_b64, blob_->salt_b64);
    EXPECT_NE(blob->nonce_b64, blob_->nonce_b64);
    EXPECT_EQ(open_blob_with(*key_, *blob), plaintext);
  }
}

TEST_F(Blob, OpeningFailsAtTheFirstFailingStep) {
  const EncryptedBlob& good = *blob_;
  const VaultError damaged = VaultError::wrong_password_or_damaged();
  struct Case {
    const char* what;
    std::function<void(EncryptedBlob&)> change;
    VaultError::Kind kind;
    std::string text;  // checked when not empty
  };
  const Case cases[] = {
      {"format differs in its last digit, salt unreadable too",
       [](EncryptedBlob& b) {
         b.format = "kestrune-export-enc-2";
         b.salt_b64 = kNotBase64;
       },
       VaultError::Kind::CryptoFailure, "crypto: unknown blob format"},
      {"format empty", [](EncryptedBlob& b) { b.format.clear(); }, VaultError::Kind::CryptoFailure,
       "crypto: unknown blob format"},
      {"salt not Base64, nonce unreadable too",
       [](EncryptedBlob& b) {
         b.salt_b64 += "\n";
         b.nonce_b64 = kNotBase64;
       },
       VaultError::Kind::Base64Failure, ""},
      {"salt of 15 bytes", [](EncryptedBlob& b) { b.salt_b64 = base64_encode(Bytes(15, 2)); },
       VaultError::Kind::WrongPasswordOrDamaged, damaged.text()},
  };
  for (const Case& c : cases) {
    EncryptedBlob blob = good;
    c.change(blob);
    auto opened = open_blob("material", blob);
    ASSERT_FALSE(opened.has_value()) << c.what;
    EXPECT_EQ(opened.error().kind(), c.kind) << c.what << ": " << opened.error().text();
    if (!c.text.empty()) {
      EXPECT_EQ(opened.error().text(), c.text) << c.what;
    }
  }

  // The steps after the derivation, with the key already derived for this blob's salt.
  const Case after_derivation[] = {
      {"nonce not Base64, ciphertext unreadable too",
       [](EncryptedBlob& b) {
         b.nonce_b64.pop_back();
         b.ciphertext_b64 = kNotBase64;
       },
       VaultError::Kind::Base64Failure, ""},
      {"nonce of 23 bytes, ciphertext unreadable too",
       [](EncryptedBlob& b) {
         b.nonce_b64 = base64_encode(Bytes(23, 2));
         b.ciphertext_b64 = kNotBase64;
       },
       VaultError::Kind::WrongPasswordOrDamaged, damaged.text()},
      {"ciphertext not Base64", [](EncryptedBlob& b) { b.ciphertext_b64 += "="; }, VaultError::Kind::Base64Failure, ""},
      {"ciphertext byte changed", [](EncryptedBlob& b) { b.ciphertext_b64 = flip_byte(b.ciphertext_b64, 0); },
       VaultError::Kind::WrongPasswordOrDamaged, damaged.text()},
      {"tag byte changed",
       [](EncryptedBlob& b) { b.ciphertext_b64 = flip_byte(b.ciphertext_b64, kPlaintext.size() + 15); },
       VaultError::Kind::WrongPasswordOrDamaged, damaged.text()},
      {"nonce byte changed", [](EncryptedBlob& b) { b.nonce_b64 = flip_byte(b.nonce_b64, 5); },
       VaultError::Kind::WrongPasswordOrDamaged, damaged.text()},
  };
  for (const Case& c : after_derivation) {
    EncryptedBlob blob = good;
    c.change(blob);
    auto opened = open_blob_with(*key_, blob);
    ASSERT_FALSE(opened.has_value()) << c.what;
    EXPECT_EQ(opened.error().kind(), c.kind) << c.what << ": " << opened.error().text();
    if (!c.text.empty()) {
      EXPECT_EQ(opened.error().text(), c.text) << c.what;
    }
  }
}

TEST_F(Blob, ChangedSaltOrOtherMaterialIsWrongPasswordOrDamaged) {
  EncryptedBlob salted = *blob_;
  salted.salt_b64 = flip_byte(salted.salt_b64, 0);
  EXPECT_EQ(open_blob("material", salted).error(), VaultError::wrong_password_or_damaged());
  EXPECT_EQ(open_blob("Material", *blob_).error(), VaultError::wrong_password_or_damaged());
}

TEST(BlobText, IsSixLinesInDeclaredOrder) {
  const EncryptedBlob blob{"kestrune-export-enc-1", "c2FsdA==", "bm9uY2U=", "Y2lwaGVy"};
  const std::string text = blob_to_text(blob);
  EXPECT_EQ(text,
            "{\n"
            "  \"format\": \"kestrune-export-enc-1\",\n"
            "  \"salt_b64\": \"c2FsdA==\",\n"
            "  \"nonce_b64\": \"bm9uY2U=\",\n"
            "  \"ciphertext_b64\": \"Y2lwaGVy\"\n"
            "}");
  EXPECT_EQ(blob_from_text(text), blob);
}

// The written form is read and written by position, apart from the JSON reader and writer; the
// two ways must agree on every text, also on strings that need escapes and on texts that are
// nearly the written form.
TEST(BlobText, ReadByPositionOrAsJsonTheSameBlobComesOut) {
  const EncryptedBlob plain{"kestrune-export-enc-1", "c2FsdA==", "bm9uY2U=", "Y2lwaGVy"};
  const std::string written = blob_to_text(plain);
  const struct {
    const char* what;
    std::string text;
    std::optional<EncryptedBlob> blob;  // nothing: not a blob
  } cases[] = {
      {"the written form", written, plain},
      {"a string with an escape", std::string(written).replace(written.find("Y2lw"), 1, "\\u0059"), plain},
      {"a quote escaped in the format", std::string(written).replace(written.find("kestrune"), 0, "\\\""),
       EncryptedBlob{"\"kestrune-export-enc-1", "c2FsdA==", "bm9uY2U=", "Y2lwaGVy"}},
      {"a line feed after the brace", written + "\n", plain},
      {"other white space", std::string(written).replace(written.find("  \"salt"), 2, "\t"), plain},
      {"members reordered",
       R"({"salt_b64": "c2FsdA==", "format": "kestrune-export-enc-1", "nonce_b64": "bm9uY2U=", "ciphertext_b64": "Y2lwaGVy"})",
       plain},
      {"a quote left open", written.substr(0, written.size() - 3), std::nullopt},
      {"a member more", std::string(written).replace(written.size() - 2, 0, ",\n  \"x\": 1"), plain},
      {"a control character in a string", std::string(written).replace(written.find("Y2lw"), 0, "\x01"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = blob_from_text(c.text);
    ASSERT_EQ(read.has_value(), c.blob.has_value()) << (read ? "" : read.error());
    if (c.blob) EXPECT_EQ(*read, *c.blob);
  }
  // Strings that need escapes are written as the JSON writer writes them, and read back.
  const EncryptedBlob odd{"f\"\\\n\x01\xc3\xa9", "s", "n", "c"};
  const std::string odd_text = blob_to_text(odd);
  EXPECT_TRUE(odd_text.starts_with("{\n  \"format\": \"f\\\"\\\\\\n\\u0001\xc3\xa9\",\n")) << odd_text;
  EXPECT_EQ(blob_from_text(odd_text), odd);
}

TEST(BlobText, ReadsByTheRecordRules) {
  auto reordered = blob_from_text(R"({"ciphertext_b64":"c","x":{"y":[]},"nonce_b64":"n","salt_b64":"s","format":"f"})");
  ASSERT_TRUE(reordered.has_value()) << reordered.error();
  EXPECT_EQ(*reordered, (EncryptedBlob{"f", "s", "n", "c"}));
  auto array = blob_from_text(R"(["f","s","n","c"])");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(*array, (EncryptedBlob{"f", "s", "n", "c"}));

  const std::pair<const char*, const char*> cases[] = {
      {R"({"format":"f","format":"g","salt_b64":"s","nonce_b64":"n","ciphertext_b64":"c"})",
       "duplicate field `format`"},
      {R"({"format":"f","salt_b64":"s","nonce_b64":"n"})", "missing field `ciphertext_b64`"},
      {R"({"format":"f","salt_b64":"s","nonce_b64":null,"ciphertext_b64":"c"})",
       "invalid type: null, expected a string"},
      {R"(["f","s","n"])", "invalid length 3, expected struct EncryptedBlob with 4 elements"},
      {R"({"format":"f","salt_b64":"s","nonce_b64":"n","ciphertext_b64":"c"}{})", "line 1"},
      {"", "line 1"},
  };
  for (const auto& [text, expected] : cases) {
    auto blob = blob_from_text(text);
    ASSERT_FALSE(blob.has_value()) << text;
    EXPECT_NE(blob.error().find(expected), std::string::npos) << text << "\n  gave: " << blob.error();
  }
}

}  // namespace
}  // namespace kestrune::vault
