// Password-based key derivation: Argon2id with the fixed parameters of the file format.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "vault/error.hpp"
#include "vault/secret_bytes.hpp"

namespace kestrune::vault {

inline constexpr std::size_t kSaltSize = 16;
// Argon2id v1.3, 64 MiB, 3 passes, one lane. Changing any of these makes every existing vault
// unreadable, so they are part of the format rather than settings.
inline constexpr unsigned long long kKdfOpsLimit = 3;
inline constexpr std::size_t kKdfMemLimitBytes = 64ull * 1024 * 1024;

// Derives a 32-byte key from the UTF-8 bytes of `secret` and the salt. KdfFailure when the
// derivation cannot run (a secret of 2^32 bytes or more, or no memory).
std::expected<SecretKey, VaultError> derive_key(std::string_view secret, std::span<const std::uint8_t, kSaltSize> salt);

// How many derivations this process has run so far. Each costs 64 MiB and most of a start-up, so
// what an operation costs is counted in them (tests and benchmarks).
std::uint64_t derivations_run();

}  // namespace kestrune::vault
