// VaultError: the one error type of the vault's cryptography, with six kinds and fixed texts.
#pragma once
#include <string>
#include <string_view>

namespace kestrune::vault {

// Messages carried by CryptoFailure. Named here so every caller and test uses the same bytes.
inline constexpr std::string_view kUnsupportedItemVersion = "unsupported item version";
inline constexpr std::string_view kBadNonce = "bad nonce";
inline constexpr std::string_view kDecryptFailed = "decrypt failed (tampered or wrong key)";
inline constexpr std::string_view kEncryptFailed = "encrypt failed";
inline constexpr std::string_view kWrapFailed = "wrap failed";
inline constexpr std::string_view kBlobEncryptFailed = "blob encrypt failed";
inline constexpr std::string_view kUnknownBlobFormat = "unknown blob format";

// A wrong password and a damaged wrapped key look the same on purpose: telling them apart
// would tell an attacker which one they got wrong.
inline constexpr std::string_view kWrongPasswordOrDamagedText = "неверный пароль или повреждённый vault";
inline constexpr std::string_view kItemIdMismatchText = "item id mismatch (tampered metadata?)";

class VaultError {
 public:
  enum class Kind {
    CryptoFailure,           // "crypto: {message}"
    WrongPasswordOrDamaged,  // fixed Russian text
    JsonFailure,             // "json: {reader or writer text}"
    KdfFailure,              // "kdf: {message}"
    Base64Failure,           // "base64: {decoder text}"
    ItemIdMismatch,          // fixed text
  };

  static VaultError crypto(std::string_view message) { return {Kind::CryptoFailure, std::string(message)}; }
  static VaultError wrong_password_or_damaged() { return {Kind::WrongPasswordOrDamaged, {}}; }
  static VaultError json(std::string_view message) { return {Kind::JsonFailure, std::string(message)}; }
  static VaultError kdf(std::string_view message) { return {Kind::KdfFailure, std::string(message)}; }
  static VaultError base64(std::string_view message) { return {Kind::Base64Failure, std::string(message)}; }
  static VaultError item_id_mismatch() { return {Kind::ItemIdMismatch, {}}; }

  Kind kind() const { return kind_; }
  // The payload of the kinds that carry one; empty for the two fixed-text kinds.
  const std::string& detail() const { return detail_; }
  // The full text shown to the user ("crypto: bad nonce", ...).
  std::string text() const;

  bool operator==(const VaultError&) const = default;

 private:
  VaultError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

}  // namespace kestrune::vault
