// The bridge transport: one JSON body POSTed to the desktop application over loopback HTTP/1.1,
// one connection per call, and its reply read back as JSON.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace kestrune::bridge {

inline constexpr std::uint16_t kDefaultBridgePort = 8097;
inline constexpr const char* kBridgePortVariable = "KESTRUNE_BRIDGE_PORT";
// For the whole reply, not per receive: a desktop application that stops answering, or answers a
// byte at a time, must not hold an agent (and every request after its own) for long.
inline constexpr int kReplyDeadlineMs = 10000;

// The port for a value of KESTRUNE_BRIDGE_PORT (nothing when unset): the value when it is an
// optional single "+" followed by ASCII digits only, 0 to 65535; otherwise the default port.
std::uint16_t parse_bridge_port(std::optional<std::string_view> value);

// The exact request text sent for `body` to `api_path`: the body written compactly with sorted keys.
std::string bridge_request_text(std::string_view api_path, const json::Value& body);

// The body of a reply parsed as one JSON value (a repeated key: the last one wins): whatever
// follows the first blank line, or all of it when there is none; ill-formed UTF-8 read as U+FFFD.
// "bridge json: {reader text}".
std::expected<json::Value, std::string> parse_bridge_reply(std::string_view reply);

// Sends `body` to `api_path` and returns the reply body parsed as one JSON value (a repeated key:
// the last one wins). The status line and headers of the reply are not looked at. Errors:
// "bridge connect: {os text}", the bare system text when sending or receiving fails (the reply's
// deadline passing included), "bridge json: {reader text}".
std::expected<json::Value, std::string> bridge_post(std::string_view api_path, const json::Value& body);

}  // namespace kestrune::bridge
