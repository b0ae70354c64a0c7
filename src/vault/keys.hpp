// The data key: creating a vault around a new one, and wrapping it under a key-encryption key.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "vault/error.hpp"
#include "vault/records.hpp"
#include "vault/secret_bytes.hpp"
#include "vault/unlocked_vault.hpp"

namespace kestrune::vault {

// A new vault: fresh salt and data key, the data key wrapped under the password's key, no items.
std::expected<UnlockedVault, VaultError> create_vault(std::string_view password);

// Seals the data key under `kek` with the data-key label. CryptoFailure "wrap failed".
std::expected<WrappedDek, VaultError> wrap_data_key(const SecretKey& kek, const SecretKey& data_key);

// The inverse. Base64Failure for undecodable texts; WrongPasswordOrDamaged for a nonce that is not
// 24 bytes, a tag that does not verify, or a plaintext that is not 32 bytes.
std::expected<SecretKey, VaultError> unwrap_data_key(const SecretKey& kek, const WrappedDek& wrapped);

// What the vault file and the agent key file each hold for their secret: a salt of its own and the
// data key wrapped under the key derived from the secret and that salt.
struct SecretWrap {
  std::string salt_b64;
  WrappedDek wrapped_dek;
};

// A key-encryption key with the salt it was derived with. Deriving is the costly half of a wrap or
// an unwrap (64 MiB, three passes), so a caller that must hold a lock while it changes a file
// derives first and wraps or unwraps, which is cheap, under the lock.
struct DerivedKey {
  std::string salt_b64;
  SecretKey kek;
};

// A fresh salt and derive_key(secret, salt).
std::expected<DerivedKey, VaultError> derive_new_key(std::string_view secret);

// derive_key(secret, salt) for the salt `salt_b64` holds: Base64Failure when it does not decode,
// WrongPasswordOrDamaged when it is not 16 bytes.
std::expected<DerivedKey, VaultError> derive_from_salt(std::string_view secret, std::string_view salt_b64);

// A fresh salt, derive_key(secret, salt), and `data_key` wrapped under it.
std::expected<SecretWrap, VaultError> wrap_with_secret(std::string_view secret, const SecretKey& data_key);

// Decodes `salt_b64`, requires 16 bytes, derives the key from `secret` and unwraps `wrapped`:
// the password path of a vault and the agent key path alike.
std::expected<SecretKey, VaultError> unwrap_with_secret(std::string_view secret, std::string_view salt_b64,
                                                        const WrappedDek& wrapped);

}  // namespace kestrune::vault
