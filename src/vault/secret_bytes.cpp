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

void wipe_string(std::string& text) {
  // The whole buffer, not just size(): bytes beyond the end may be left from earlier contents.
  sodium_memzero(text.data(), text.capacity());
  text.clear();
}

void wipe_buffer(std::span<char> buffer) { sodium_memzero(buffer.data(), buffer.size()); }

SecretText SecretText::take(std::string& source) {
  SecretText taken;
  taken.append(source);
  wipe_string(source);
  return taken;
}

SecretText::~SecretText() { wipe_string(text_); }

SecretText::SecretText(SecretText&& other) noexcept { *this = std::move(other); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe_string(text_);
    // Swapping hands over the buffer itself; the other side then holds only our wiped one.
    text_.swap(other.text_);
    wipe_string(other.text_);
  }
  return *this;
}

void SecretText::append(std::string_view more) {
  if (text_.size() + more.size() > text_.capacity()) {
    std::string larger;
    larger.reserve(std::max<std::size_t>(2 * text_.capacity(), text_.size() + more.size()));
    larger.append(text_);
    wipe_string(text_);
    text_.swap(larger);
  }
  text_.append(more);
}

void SecretText::drop_back(std::size_t count) {
  count = std::min(count, text_.size());
  sodium_memzero(text_.data() + text_.size() - count, count);
  text_.resize(text_.size() - count);
}

}  // namespace kestrune::vault
