// SecretKey: the one owner of every 32-byte key in memory (key-encryption keys, data keys,
// blob keys). The bytes are wiped when the owner dies or is moved from, so no stray copy of a key
// outlives its use.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kestrune::vault {

class SecretKey {
 public:
  static constexpr std::size_t kSize = 32;

  // All zeros; filled in place by the code that derives or decrypts a key.
  SecretKey() = default;
  ~SecretKey();
  SecretKey(SecretKey&& other) noexcept;
  SecretKey& operator=(SecretKey&& other) noexcept;
  // Copying a key is always a deliberate act: use clone().
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;

  // 32 bytes from the operating system's random source.
  static SecretKey random();
  // A key from exactly kSize bytes; nothing for any other length.
  static std::optional<SecretKey> from_bytes(std::span<const std::uint8_t> bytes);
  SecretKey clone() const;

  std::span<const std::uint8_t, kSize> bytes() const { return bytes_; }
  std::span<std::uint8_t, kSize> mutable_bytes() { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }

  // Constant-time comparison.
  bool operator==(const SecretKey& other) const;

 private:
  void wipe();

  std::array<std::uint8_t, kSize> bytes_{};
};

}  // namespace kestrune::vault
