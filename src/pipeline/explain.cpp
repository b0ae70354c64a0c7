#include "pipeline/explain.hpp"

#include <algorithm>

#include "pipeline/decide.hpp"

namespace kestrune::pipeline {

std::expected<Explained, std::string> explain_decision(SecretSource& source, const std::string& vault_path,
                                                       const policy::PolicySnapshot& policy, const std::string& name) {
  if (auto ready = source.refresh(); !ready) return std::unexpected(std::move(ready.error()));
  DryRunSink sink;
  const RequestKind kind{policy::Caller::kNobody, Recipient::kAgent, Call::kNew};
  auto decision = decide_as_server(source, vault_path, policy, name, kind, sink);
  if (!decision) return std::unexpected(std::move(decision.error()));
  decision->value = {};  // the person asked why, not for the value
  return Explained{sink.checks(), std::move(*decision)};
}

RequestFate request_fate(const std::string& vault_path, const std::string& id) {
  RequestFate fate;
  const auto queue = policy::load_pending(vault_path);
  if (const auto* waiting = policy::find_request(queue, id)) fate.waiting = *waiting;
  const auto grants = policy::load_grants(vault_path);
  if (auto it = std::ranges::find_if(grants, [&](const policy::Grant& g) { return g.request_id == id; });
      it != grants.end())
    fate.grant = *it;
  const auto denials = policy::load_denials(vault_path);
  if (auto it = std::ranges::find_if(denials, [&](const policy::Denial& d) { return d.request_id == id; });
      it != denials.end())
    fate.denial = *it;
  using Kind = RequestFate::Kind;
  if (fate.waiting) {
    fate.kind = fate.grant || fate.denial ? Kind::kChanged : Kind::kWaiting;
  } else if (fate.grant) {
    fate.kind = Kind::kApproved;
  } else if (fate.denial) {
    fate.kind = Kind::kDenied;
  }
  return fate;
}

bool looks_like_request_id(std::string_view text) {
  if (!text.starts_with("req-")) return false;
  text.remove_prefix(4);
  const std::size_t dash = text.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == text.size()) return false;
  const auto digits = [](std::string_view part) {
    return std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
  };
  return digits(text.substr(0, dash)) && digits(text.substr(dash + 1));
}

}  // namespace kestrune::pipeline
