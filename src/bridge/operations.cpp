#include "bridge/operations.hpp"

#include <optional>

#include "bridge/post.hpp"
#include "bridge/token.hpp"
#include "json/value.hpp"

namespace kestrune::bridge {
namespace {

// The member `key` of `reply` when the reply is an object and the member is a string.
std::optional<std::string> string_member(const json::Value& reply, const char* key) {
  if (!reply.is_object()) return std::nullopt;
  const auto it = reply.find(key);
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::expected<std::vector<std::string>, std::string> bridge_list(const std::string& vault_path) {
  auto token = read_bridge_token(vault_path);
  if (!token) return std::unexpected(std::move(token.error()));
  if (!*token) return std::unexpected(std::string(kTokenMissingText));

  json::Value body = json::Value::object();
  body["token"] = **token;
  auto reply = bridge_post(kListPath, body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return names_in_reply(*reply);
}

std::expected<std::string, std::string> bridge_fetch(const std::string& vault_path, const std::string& name) {
  auto token = read_bridge_token(vault_path);
  if (!token) return std::unexpected(std::move(token.error()));
  if (!*token) return std::unexpected(std::string(kTokenMissingText));

  // A generic value writes its keys sorted, which puts `name` before `token` as the peer expects.
  json::Value body = json::Value::object();
  body["name"] = name;
  body["token"] = **token;
  auto reply = bridge_post(kFetchPath, body);
  json::wipe_strings(body);  // the token
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The reply's strings hold the value: the one copy handed on is the only one left.
  auto value = value_in_reply(*reply);
  json::wipe_strings(*reply);
  return value;
}

std::expected<std::vector<std::string>, std::string> names_in_reply(const json::Value& reply) {
  if (auto error = string_member(reply, "error")) return std::unexpected(std::move(*error));
  std::vector<std::string> names;
  if (!reply.is_object()) return names;
  const auto secrets = reply.find("secrets");
  if (secrets == reply.end() || !secrets->is_array()) return names;
  for (const json::Value& element : *secrets) {
    if (element.is_string()) names.push_back(element.get<std::string>());
  }
  return names;
}

std::expected<std::string, std::string> value_in_reply(const json::Value& reply) {
  if (auto error = string_member(reply, "error")) return std::unexpected(std::move(*error));
  if (auto value = string_member(reply, "value")) return std::move(*value);
  return std::unexpected(std::string(kNoValueText));
}

}  // namespace kestrune::bridge
