// Byte strings of the vault (salts, nonces, ciphertexts) and a view of text as bytes.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::vault {

using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> byte_view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view text_view(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The N bytes held in `bytes` (a nonce, a public key), or nothing when there are not exactly N.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> exact_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out;
  std::ranges::copy(bytes, out.begin());
  return out;
}

}  // namespace kestrune::vault
