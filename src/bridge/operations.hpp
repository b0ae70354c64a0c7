// What the rest of the program asks of the desktop application: the shared names and one value.
// Each call reads the token afresh and makes one exchange; refusals come back as error texts,
// passed on unchanged.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace kestrune::bridge {

inline constexpr std::string_view kListPath = "/api/agent-bridge-list";
inline constexpr std::string_view kFetchPath = "/api/agent-bridge-fetch";

inline constexpr std::string_view kTokenMissingText = "bridge token missing";
inline constexpr std::string_view kNoValueText = "bridge returned no value";

// The names the desktop application shares, in its order; string elements only. A reply without
// a usable `secrets` array is an empty list, not an error; a string `error` is the error.
std::expected<std::vector<std::string>, std::string> bridge_list(const std::string& vault_path);

// The value of the secret `name` (the empty string is a value). A string `error` is the error;
// a reply without a string `value` gives kNoValueText.
std::expected<std::string, std::string> bridge_fetch(const std::string& vault_path, const std::string& name);

// What bridge_list and bridge_fetch make of a parsed reply.
std::expected<std::vector<std::string>, std::string> names_in_reply(const json::Value& reply);
std::expected<std::string, std::string> value_in_reply(const json::Value& reply);

}  // namespace kestrune::bridge
