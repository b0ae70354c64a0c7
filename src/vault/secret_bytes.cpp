#include "vault/secret_bytes.hpp"

#include <sodium.h>

#include <algorithm>

#include "platform/random.hpp"

namespace kestrune::vault {

SecretKey::~SecretKey() { wipe(); }

SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    other.wipe();
  }
  return *this;
}

SecretKey SecretKey::random() {
  SecretKey key;
  platform::random_bytes(key.bytes_);
  return key;
}

std::optional<SecretKey> SecretKey::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kSize) return std::nullopt;
  SecretKey key;
  std::ranges::copy(bytes, key.bytes_.begin());
  return key;
}

SecretKey SecretKey::clone() const {
  SecretKey copy;
  copy.bytes_ = bytes_;
  return copy;
}

bool SecretKey::operator==(const SecretKey& other) const {
  return sodium_memcmp(bytes_.data(), other.bytes_.data(), kSize) == 0;
}

void SecretKey::wipe() { sodium_memzero(bytes_.data(), bytes_.size()); }

}  // namespace kestrune::vault
