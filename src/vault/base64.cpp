#include "vault/base64.hpp"

#include <sodium.h>

#include <array>
#include <optional>

#include "platform/random.hpp"

namespace kestrune::vault {
namespace {

constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;

bool is_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string encode(std::span<const std::uint8_t> bytes, int variant) {
  if (bytes.empty()) return {};  // libsodium takes no null buffers
  platform::ensure_sodium();
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.pop_back();  // the terminating NUL libsodium writes
  return out;
}

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotASymbol = 0xFF;

constexpr std::array<std::uint8_t, 256> symbol_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotASymbol);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return values;
}
constexpr std::array<std::uint8_t, 256> kSymbolValues = symbol_values();

// The number of bytes a canonical text decodes to, put at `out` (room for text.size() / 4 * 3),
// or nothing for any other text (then base64_decode says why).
std::optional<std::size_t> decode_canonical(std::string_view text, std::uint8_t* out) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return 0;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const std::size_t groups = text.size() / 4 - (padding > 0 ? 1 : 0);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* to = out;
  std::uint8_t invalid = 0;
  for (std::size_t g = 0; g < groups; ++g, in += 4, to += 3) {
    const std::uint8_t a = kSymbolValues[in[0]], b = kSymbolValues[in[1]], c = kSymbolValues[in[2]],
                       d = kSymbolValues[in[3]];
    invalid |= a | b | c | d;
    to[0] = static_cast<std::uint8_t>(a << 2 | b >> 4);
    to[1] = static_cast<std::uint8_t>(b << 4 | c >> 2);
    to[2] = static_cast<std::uint8_t>(c << 6 | d);
  }
  // Every value is below 64, so one that is not a symbol shows in the high bits.
  if ((invalid & 0xC0) != 0) return std::nullopt;
  if (padding == 0) return text.size() / 4 * 3;
  const std::uint8_t a = kSymbolValues[in[0]], b = kSymbolValues[in[1]];
  const std::uint8_t c = padding == 1 ? kSymbolValues[in[2]] : 0;
  if (((a | b | c) & 0xC0) != 0) return std::nullopt;
  // The spare bits of the last symbol must be zero.
  if (padding == 2 ? (b & 0x0F) != 0 : (c & 0x03) != 0) return std::nullopt;
  to[0] = static_cast<std::uint8_t>(a << 2 | b >> 4);
  if (padding == 1) to[1] = static_cast<std::uint8_t>(b << 4 | c >> 2);
  return text.size() / 4 * 3 - padding;
}

}  // namespace

std::string base64_encode_public(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_base64_public(out, bytes);
  return out;
}

void append_base64_public(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* to = out.data() + start;
  const std::uint8_t* in = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 3; left -= 3, in += 3, to += 4) {
    const std::uint32_t group = static_cast<std::uint32_t>(in[0]) << 16 | in[1] << 8 | in[2];
    to[0] = kAlphabet[group >> 18];
    to[1] = kAlphabet[(group >> 12) & 63];
    to[2] = kAlphabet[(group >> 6) & 63];
    to[3] = kAlphabet[group & 63];
  }
  if (left == 0) return;
  const std::uint32_t group = static_cast<std::uint32_t>(in[0]) << 16 | (left == 2 ? in[1] << 8 : 0);
  to[0] = kAlphabet[group >> 18];
  to[1] = kAlphabet[(group >> 12) & 63];
  to[2] = left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
  to[3] = '=';
}

std::expected<Bytes, VaultError> base64_decode_public(std::string_view text) {
  Bytes bytes(text.size() / 4 * 3);
  if (const auto size = decode_canonical(text, bytes.data())) {
    bytes.resize(*size);
    return bytes;
  }
  return base64_decode(text);
}

std::optional<std::size_t> base64_decode_public_into(std::string_view text, std::span<std::uint8_t> out) {
  if (out.size() < text.size() / 4 * 3) return std::nullopt;
  return decode_canonical(text, out.data());
}

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kVariant); }

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::expected<Bytes, VaultError> base64_decode(std::string_view text) {
  platform::ensure_sodium();
  // Padding may only be the last one or two characters of the text.
  std::size_t data_end = text.size();
  while (data_end > 0 && text.size() - data_end < 2 && text[data_end - 1] == '=') --data_end;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i < data_end ? !is_alphabet(c) : c != '=') {
      if (c == '=') return std::unexpected(VaultError::base64("invalid padding at offset " + std::to_string(i)));
      return std::unexpected(VaultError::base64("invalid symbol at offset " + std::to_string(i)));
    }
  }
  if (text.size() % 4 != 0) {
    return std::unexpected(
        VaultError::base64("invalid length " + std::to_string(text.size()) + " (not a multiple of 4)"));
  }

  if (text.empty()) return Bytes{};  // libsodium takes no null buffers
  Bytes out(text.size() / 4 * 3);
  std::size_t written = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end, kVariant) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(VaultError::base64("invalid padding"));
  }
  out.resize(written);
  // Re-encoding catches whatever the decoder let through (non-zero spare bits, wrong padding):
  // only the canonical text of these bytes is accepted.
  if (base64_encode(out) != text) {
    return std::unexpected(VaultError::base64("non-canonical encoding (spare bits are not zero)"));
  }
  return out;
}

}  // namespace kestrune::vault
