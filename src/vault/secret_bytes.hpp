// SecretKey: the one owner of every 32-byte key in memory (key-encryption keys, data keys,
// blob keys). The bytes live in locked memory between guard pages, and are wiped when the owner
// dies, so no stray copy of a key outlives its use or reaches the swap file.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/memory.hpp"

namespace kestrune::vault {

class SecretKey {
 public:
  static constexpr std::size_t kSize = 32;

  // All zeros; filled in place by the code that derives or decrypts a key.
  SecretKey();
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

  std::span<const std::uint8_t, kSize> bytes() const { return std::span<const std::uint8_t, kSize>(bytes_, kSize); }
  std::span<std::uint8_t, kSize> mutable_bytes() { return std::span<std::uint8_t, kSize>(bytes_, kSize); }
  const std::uint8_t* data() const { return bytes_; }
  std::uint8_t* data() { return bytes_; }

  // Constant-time comparison.
  bool operator==(const SecretKey& other) const;

 private:
  // Never null: a moved-from key holds fresh zeroed memory, so every key stays usable.
  std::uint8_t* bytes_;
};

// SecretText: the one owner of a secret held as text (a password typed in, a value read from a
// file or standard input). Its buffer is wiped when it dies, is moved from or has to grow, so
// appending never leaves an unwiped copy behind in freed memory.
class SecretText {
 public:
  SecretText() = default;
  // Takes the text out of `source` and wipes what `source` held.
  static SecretText take(std::string& source);
  ~SecretText();
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  void append(std::string_view more);
  // Drops the last `count` bytes (wiping them).
  void drop_back(std::size_t count);
  void clear() { drop_back(text_.size()); }

  std::string_view view() const { return text_; }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// Wipes every byte of `text` (up to its capacity) and leaves it empty.
using platform::wipe_string;
// Wipes a buffer that held secret bytes.
void wipe_buffer(std::span<char> buffer);

}  // namespace kestrune::vault
