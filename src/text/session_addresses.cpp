#include "text/session_addresses.hpp"

#include <charconv>

#include <optional>

namespace kestrune::text {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An address value with its %XX escapes undone, or nothing when an escape is malformed.
std::optional<std::string> unescaped(std::string_view value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      text += value[i];
      continue;
    }
    const int high = i + 1 < value.size() ? hex_digit(value[i + 1]) : -1;
    const int low = i + 2 < value.size() ? hex_digit(value[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    text += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return text;
}

}  // namespace

std::vector<BusSocket> unix_sockets_of_bus_address(std::string_view address) {
  std::vector<BusSocket> sockets;
  while (!address.empty()) {
    const std::size_t end = address.find(';');
    std::string_view entry = address.substr(0, end);
    address = end == std::string_view::npos ? std::string_view() : address.substr(end + 1);
    if (!entry.starts_with("unix:")) continue;
    entry.remove_prefix(5);
    while (!entry.empty()) {
      const std::size_t comma = entry.find(',');
      const std::string_view pair = entry.substr(0, comma);
      entry = comma == std::string_view::npos ? std::string_view() : entry.substr(comma + 1);
      const std::size_t equals = pair.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view key = pair.substr(0, equals);
      if (key != "path" && key != "abstract") continue;
      const auto value = unescaped(pair.substr(equals + 1));
      if (value && !value->empty()) sockets.push_back({*value, key == "abstract"});
    }
  }
  return sockets;
}

std::optional<X11Display> local_x11_display(std::string_view display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = display.substr(0, colon);
  std::string_view number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));  // the screen
  X11Display found;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), found.number);
  if (error != std::errc() || end != number.data() + number.size() || number.empty()) return std::nullopt;
  if (host.empty() || host == "unix" || host.ends_with("/unix")) return found;
  if (host == "localhost" || host == "127.0.0.1") {
    found.tcp = true;
    return found;
  }
  return std::nullopt;
}

}  // namespace kestrune::text
