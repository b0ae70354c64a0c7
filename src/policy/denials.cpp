#include "policy/denials.hpp"

#include <array>

#include "platform/clock.hpp"
#include "policy/store.hpp"

namespace kestrune::policy {
namespace {

enum Field : std::size_t { kSecret, kAgent, kExpiresAt, kRequestId };
constexpr std::array<json::FieldSpec, 4> kFields{{{"secret"}, {"agent"}, {"expires_at"}, {"request_id", false}}};

json::Read<Denial> read_denial(const json::Value& v, const json::Path& path) {
  auto fields = json::RecordFields::open(v, path, "Denial", kFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  Denial denial;
  fields->read(kSecret, denial.secret);
  fields->read(kAgent, denial.agent);
  fields->read(kExpiresAt, denial.expires_at);
  fields->read(kRequestId, denial.request_id);
  if (fields->error()) return std::unexpected(*fields->error());
  return denial;
}

json::OrderedValue denial_to_json(const Denial& denial) {
  json::OrderedValue v = json::OrderedValue::object();
  v["secret"] = denial.secret;
  v["agent"] = denial.agent;
  v["expires_at"] = denial.expires_at;
  if (!denial.request_id.empty()) v["request_id"] = denial.request_id;
  return v;
}

}  // namespace

std::vector<Denial> load_denials(const std::string& vault_path) {
  return load_list<Denial>(vault_path, kDenialsStore, read_denial);
}

std::expected<void, std::string> save_denials(const std::string& vault_path, const std::vector<Denial>& denials) {
  return save_list(vault_path, kDenialsStore, denials, denial_to_json);
}

std::optional<std::uint64_t> remaining_cooldown(const std::vector<Denial>& denials, std::string_view secret,
                                                std::string_view agent, std::uint64_t now) {
  for (const Denial& d : denials) {
    if (d.secret == secret && d.agent == agent && d.expires_at > now) return d.expires_at - now;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> cooldown_remaining(const std::string& vault_path, std::string_view secret,
                                                std::string_view agent) {
  const std::uint64_t now = platform::unix_now();
  return remaining_cooldown(load_denials(vault_path), secret, agent, now);
}

}  // namespace kestrune::policy
