/*
 * Manages the two layers of keys: a random data key, and a key derived from a secret and a salt
 * that wraps it. Creating a vault makes a data key, derives a wrapping key under a fresh salt and
 * stores only the salt and the wrapped form. Opening derives the same wrapping key from the stored
 * salt and unwraps. Since the data key does not depend on the secret, the same one can be wrapped
 * again under another secret.
 */
#include "vault/keys.hpp"

#include <array>

#include "platform/random.hpp"
#include "vault/aead.hpp"
#include "vault/base64.hpp"
#include "vault/kdf.hpp"
#include "vault/labels.hpp"

namespace kestrune::vault {

std::expected<UnlockedVault, VaultError> create_vault(std::string_view password) {
  SecretKey data_key = SecretKey::random();
  auto wrap = wrap_with_secret(password, data_key);
  if (!wrap) return std::unexpected(std::move(wrap.error()));

  UnlockedVault created;
  created.vault.salt_b64 = std::move(wrap->salt_b64);
  created.vault.wrapped_dek = std::move(wrap->wrapped_dek);
  // Moved only now because wrapping above still needed it. The caller gets the plain key beside
  // the vault record, which holds just the wrapped one.
  created.data_key = std::move(data_key);
  return created;
}

std::expected<DerivedKey, VaultError> derive_new_key(std::string_view secret) {
  std::array<std::uint8_t, kSaltSize> salt{};
  platform::random_bytes(salt);
  auto kek = derive_key(secret, salt);
  if (!kek) return std::unexpected(std::move(kek.error()));
  // The salt travels with the key because the same key cannot be derived again without it; whoever
  // stores the wrapped key must store this salt too.
  return DerivedKey{base64_encode(salt), std::move(*kek)};
}

std::expected<DerivedKey, VaultError> derive_from_salt(std::string_view secret, std::string_view salt_b64) {
  auto salt = base64_decode(salt_b64);
  if (!salt) return std::unexpected(std::move(salt.error()));
  // The fixed-size span below requires exactly 16 bytes, so the length is settled first. A bad
  // salt also fails here before the costly derivation.
  if (salt->size() != kSaltSize) return std::unexpected(VaultError::wrong_password_or_damaged());
  auto kek = derive_key(secret, std::span<const std::uint8_t, kSaltSize>(salt->data(), kSaltSize));
  if (!kek) return std::unexpected(std::move(kek.error()));
  return DerivedKey{std::string(salt_b64), std::move(*kek)};
}

std::expected<SecretWrap, VaultError> wrap_with_secret(std::string_view secret, const SecretKey& data_key) {
  auto derived = derive_new_key(secret);
  if (!derived) return std::unexpected(std::move(derived.error()));
  auto wrapped = wrap_data_key(derived->kek, data_key);
  if (!wrapped) return std::unexpected(std::move(wrapped.error()));
  return SecretWrap{std::move(derived->salt_b64), std::move(*wrapped)};
}

std::expected<WrappedDek, VaultError> wrap_data_key(const SecretKey& kek, const SecretKey& data_key) {
  // The label is authenticated with the key, so unwrap_data_key must pass the same one or nothing
  // opens.
  auto sealed = seal(kek, data_key.bytes(), kDataKeyLabel);
  if (!sealed) return std::unexpected(VaultError::crypto(kWrapFailed));
  return WrappedDek{base64_encode(sealed->nonce), base64_encode(sealed->ciphertext)};
}

// Base64 errors keep their own kind, while everything after decoding is reported as one error,
// whether the secret or the data is at fault.
std::expected<SecretKey, VaultError> unwrap_data_key(const SecretKey& kek, const WrappedDek& wrapped) {
  auto nonce_bytes = base64_decode(wrapped.nonce_b64);
  if (!nonce_bytes) return std::unexpected(std::move(nonce_bytes.error()));
  auto ciphertext = base64_decode(wrapped.ciphertext_b64);
  if (!ciphertext) return std::unexpected(std::move(ciphertext.error()));
  const auto nonce = to_nonce(*nonce_bytes);
  if (!nonce) return std::unexpected(VaultError::wrong_password_or_damaged());
  // Decrypting straight into the key's own buffer leaves no other copy of it. A ciphertext of
  // the wrong length either fails to verify or holds a plaintext that is not 32 bytes: both are
  // the same error, so its length is checked up front.
  SecretKey data_key;
  // This is where a wrong password shows: derivation succeeds for a wrong secret too, but the key
  // it gives does not verify the ciphertext.
  if (!open_sealed_into(kek, *nonce, *ciphertext, kDataKeyLabel, data_key.mutable_bytes())) {
    return std::unexpected(VaultError::wrong_password_or_damaged());
  }
  return data_key;
}

std::expected<SecretKey, VaultError> unwrap_with_secret(std::string_view secret, std::string_view salt_b64,
                                                        const WrappedDek& wrapped) {
  auto derived = derive_from_salt(secret, salt_b64);
  if (!derived) return std::unexpected(std::move(derived.error()));
  // The derived key is dropped on return; a caller that needs it again, to wrap for instance,
  // should call the two steps itself.
  return unwrap_data_key(derived->kek, wrapped);
}

}  // namespace kestrune::vault
