#include "cli/output.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/console.hpp"

namespace kestrune::cli {

void print_line(std::string_view text) { platform::write_output_line(text); }
void print_error_line(std::string_view text) { platform::write_error_line(text); }

void print_prompt(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

namespace {

void append_escape(std::string& out, char kind, std::uint32_t code_point, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(code_point >> shift) & 15];
}

bool is_bidi_control(std::uint32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

}  // namespace

std::string displayed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      append_escape(out, 'x', byte, 2);
      ++i;
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      append_escape(out, 'x', static_cast<unsigned char>(text[i + 1]), 2);  // C1 controls: U+0080-U+009F
      i += 2;
    } else if (byte == 0xE2 && i + 2 < text.size()) {
      const std::uint32_t c = ((byte & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                              (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      if (is_bidi_control(c) && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80 &&
          (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80) {
        append_escape(out, 'u', c, 4);
        i += 3;
      } else {
        out += text[i++];
      }
    } else {
      out += text[i++];
    }
  }
  return out;
}

int fail(std::string_view text) {
  print_error_line("error: " + std::string(text));
  return kExitError;
}

}  // namespace kestrune::cli
