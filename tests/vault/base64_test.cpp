#include "vault/base64.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kestrune::vault {
namespace {

TEST(Base64, EncodesAndDecodesTheRfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(byte_view(plain)), encoded) << plain;
    EXPECT_EQ(base64_encode_public(byte_view(plain)), encoded) << plain;
    for (const auto& decoded : {base64_decode(encoded), base64_decode_public(encoded)}) {
      ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error().text();
      EXPECT_EQ(text_view(*decoded), plain) << encoded;
    }
  }
}

TEST(Base64, RejectsEveryNonCanonicalText) {
  const char* cases[] = {
      "Zg",        // padding left out
      "Zm8",       // padding left out
      "Zg=",       // padding cut short
      "Zh==",      // spare bits of the last symbol not zero
      "Zm9=",      // spare bits not zero
      "Zg===",     // one "=" too many
      "Zm9v====",  // padding where none is needed
      "Zg=A",      // symbol after padding
      "Z===",      // three "=" never occur
      "====",      //
      "Zm9v\n",    // line break
      " Zm9v",     // leading space
      "Zm 9v",     // inner space
      "Zm9vYmFy\r\n",
      "Zm9v-_==",      // URL-safe alphabet
      "Zm9v\xc3\xa9",  // non-ASCII
  };
  for (const char* text : cases) {
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded.has_value()) << "accepted " << text;
    EXPECT_EQ(decoded.error().kind(), VaultError::Kind::Base64Failure) << text;
    EXPECT_TRUE(decoded.error().text().starts_with("base64: ")) << decoded.error().text();
    auto fast = base64_decode_public(text);
    ASSERT_FALSE(fast.has_value()) << "the table decoder accepted " << text;
    EXPECT_EQ(fast.error().text(), decoded.error().text()) << text;
  }
}

// The table coder for public bytes is the constant-time one's double: the same text for every
// byte string, and for every text, the same bytes or the same error. Texts near valid ones (one
// character changed to any byte, cut, lengthened) are where a decoder goes wrong.
TEST(Base64, TheTableCoderAgreesWithTheConstantTimeOneOnEveryText) {
  std::mt19937 random(41);
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes(random() % 40);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    const std::string encoded = base64_encode(bytes);
    ASSERT_EQ(base64_encode_public(bytes), encoded);
    std::string near = encoded;
    switch (round % 4) {
      case 0:
        if (!near.empty()) near[random() % near.size()] = static_cast<char>(random());
        break;
      case 1:
        if (!near.empty()) near.pop_back();
        break;
      case 2: near.push_back("A=+/\n"[random() % 5]); break;
      default: break;
    }
    const auto slow = base64_decode(near);
    const auto fast = base64_decode_public(near);
    ASSERT_EQ(fast.has_value(), slow.has_value()) << near;
    if (slow) {
      EXPECT_EQ(*fast, *slow) << near;
    } else {
      EXPECT_EQ(fast.error().text(), slow.error().text()) << near;
    }
  }
  std::string appended = "AA";
  append_base64_public(appended, byte_view("foob"));
  EXPECT_EQ(appended, "AAZm9vYg==");
}

TEST(Base64, RoundTripsEveryLengthUpToThreeBlocks) {
  Bytes bytes;
  for (int n = 0; n < 10; ++n) {
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytes);
    bytes.push_back(static_cast<std::uint8_t>(0xA5 ^ (n * 37)));
  }
}

}  // namespace
}  // namespace kestrune::vault
