// Base64 of RFC 4648: standard alphabet, "=" padding, and only canonical text accepted.
#pragma once
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vault/bytes.hpp"
#include "vault/error.hpp"

namespace kestrune::vault {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// The URL-safe alphabet ("-" and "_") without padding: for texts a person copies into a
// configuration (the agent key), where "+", "/" and "=" get in the way.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Accepts only the one text base64_encode would produce for the bytes: length a multiple of 4,
// "=" only where the length needs it, zero spare bits, no white space. Anything else is a
// Base64Failure, so two different texts never decode to the same bytes.
std::expected<Bytes, VaultError> base64_decode(std::string_view text);

// The same texts for bytes that are no secret: salts, nonces and ciphertexts, which anyone who
// reads the file they are in sees. These go by table, several times faster than libsodium's
// constant-time coder, with a time that may depend on the bytes; keys and other secrets stay with
// the two above. The decoder accepts exactly what base64_decode accepts, with the same errors.
std::string base64_encode_public(std::span<const std::uint8_t> bytes);
void append_base64_public(std::string& out, std::span<const std::uint8_t> bytes);
std::expected<Bytes, VaultError> base64_decode_public(std::string_view text);
// base64_decode_public into `out`, which must have room for text.size() / 4 * 3 bytes: how many it
// put there, or nothing for a text base64_decode refuses (or too little room).
std::optional<std::size_t> base64_decode_public_into(std::string_view text, std::span<std::uint8_t> out);

}  // namespace kestrune::vault
