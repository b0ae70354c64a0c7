#include "policy/grants.hpp"

#include <algorithm>
#include <array>

#include "platform/clock.hpp"
#include "policy/store.hpp"

namespace kestrune::policy {
namespace {

enum Field : std::size_t { kSecret, kAgent, kExpiresAt, kRequestId, kUsesLeft };
constexpr std::array<json::FieldSpec, 5> kFields{
    {{"secret"}, {"agent"}, {"expires_at"}, {"request_id"}, {"uses_left", false}}};

json::Read<Grant> read_grant(const json::Value& v, const json::Path& path) {
  auto fields = json::RecordFields::open(v, path, "Grant", kFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  Grant grant;
  fields->read(kSecret, grant.secret);
  fields->read(kAgent, grant.agent);
  fields->read(kExpiresAt, grant.expires_at);
  fields->read(kRequestId, grant.request_id);
  if (fields->has(kUsesLeft)) {
    std::uint64_t uses = 0;
    fields->read(kUsesLeft, uses);
    grant.uses_left = uses;
  }
  if (fields->error()) return std::unexpected(*fields->error());
  return grant;
}

json::OrderedValue grant_to_json(const Grant& grant) {
  json::OrderedValue v = json::OrderedValue::object();
  v["secret"] = grant.secret;
  v["agent"] = grant.agent;
  v["expires_at"] = grant.expires_at;
  v["request_id"] = grant.request_id;
  if (grant.uses_left) v["uses_left"] = *grant.uses_left;
  return v;
}

}  // namespace

std::vector<Grant> load_grants(const std::string& vault_path) {
  return load_list<Grant>(vault_path, kGrantsStore, read_grant);
}

std::expected<void, std::string> save_grants(const std::string& vault_path, const std::vector<Grant>& grants) {
  return save_list(vault_path, kGrantsStore, grants, grant_to_json);
}

bool has_live_grant(const std::vector<Grant>& grants, std::string_view secret, std::string_view agent,
                    std::uint64_t now) {
  return std::any_of(grants.begin(), grants.end(),
                     [&](const Grant& g) { return g.secret == secret && g.agent == agent && g.is_live(now); });
}

bool has_valid_grant(const std::string& vault_path, std::string_view secret, std::string_view agent) {
  const std::uint64_t now = platform::unix_now();
  return has_live_grant(load_grants(vault_path), secret, agent, now);
}

std::uint64_t count_live_leases(const std::vector<Grant>& grants, std::string_view secret, std::uint64_t now) {
  return static_cast<std::uint64_t>(std::count_if(
      grants.begin(), grants.end(), [&](const Grant& g) { return g.secret == secret && g.is_live(now); }));
}

std::expected<std::vector<Grant>, std::string> revoke_grants(const std::string& vault_path, std::string_view secret,
                                                             std::optional<std::string_view> agent) {
  const auto lock = lock_stores(vault_path);
  if (lock.timed_out()) return std::unexpected(std::string(audit::kFilesLockedText));
  std::vector<Grant> grants = load_grants(vault_path);
  const std::uint64_t now = platform::unix_now();
  std::vector<Grant> ended;
  std::vector<Grant> kept;
  for (Grant& grant : grants) {
    const bool live = grant.is_live(now);
    if (grant.secret == secret && live && (!agent || grant.agent == *agent)) {
      ended.push_back(std::move(grant));
    } else if (grant.secret != secret || live) {
      kept.push_back(std::move(grant));
    }
  }
  if (ended.empty()) return ended;
  if (auto saved = save_grants(vault_path, kept); !saved) return std::unexpected(std::move(saved.error()));
  return ended;
}

}  // namespace kestrune::policy

namespace kestrune::policy {

std::vector<Grant> grants_in_use_order(const std::vector<Grant>& grants, std::string_view secret,
                                       std::string_view agent, std::uint64_t now) {
  std::vector<Grant> ordered;
  for (const bool counted : {false, true}) {
    for (const Grant& g : grants) {
      if (g.secret == secret && g.agent == agent && g.is_live(now) && g.uses_left.has_value() == counted)
        ordered.push_back(g);
    }
  }
  return ordered;
}

std::expected<GrantUse, std::string> count_hand_out(const std::string& vault_path, const Grant& grant) {
  if (!grant.uses_left) return GrantUse::kUncounted;
  std::vector<Grant> grants = load_grants(vault_path);
  const auto it = std::ranges::find_if(grants, [&](const Grant& g) {
    return g.secret == grant.secret && g.agent == grant.agent && g.expires_at == grant.expires_at &&
           g.request_id == grant.request_id && g.uses_left.has_value();
  });
  if (it == grants.end() || *it->uses_left == 0) return GrantUse::kGone;
  // A grant used up stays in the file, as an expired one does: "explain" tells what became of it.
  const bool last = --*it->uses_left == 0;
  if (auto saved = save_grants(vault_path, grants); !saved) return std::unexpected(std::move(saved.error()));
  return last ? GrantUse::kLast : GrantUse::kCounted;
}

}  // namespace kestrune::policy
