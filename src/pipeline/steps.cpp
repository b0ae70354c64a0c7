#include "pipeline/steps.hpp"

#include "platform/clock.hpp"
#include "policy/daily_limit.hpp"
#include "policy/denials.hpp"
#include "policy/grants.hpp"
#include "policy/pending.hpp"
#include "text/display.hpp"
#include "text/lower_case.hpp"

namespace kestrune::pipeline {

std::optional<Decision> refused_by_process_check(const policy::PolicySnapshot& policy, policy::Caller caller,
                                                 DecisionSink& sink) {
  auto checked = policy::check_parent_process(policy.config, caller);
  const std::string mode = text::lower_case(policy.config.process_check);
  if (checked) {
    if (mode.empty() || mode == "off") {
      sink.checked("process check", "off");
    } else if (caller == policy::Caller::kNobody) {
      sink.checked("process check", "strict, not judged here: it looks at the host program that starts the server");
    } else {
      sink.checked("process check", "passed");
    }
    return std::nullopt;
  }
  sink.checked("process check", "refused (" + checked.error() + ")");
  return Decision::refused(Outcome::kProcessDenied, std::move(checked.error()));
}

std::optional<Decision> refused_by_daily_limit(const std::string& vault_path, const policy::PolicySnapshot& policy,
                                               Call call, DecisionSink& sink) {
  if (call == Call::kEndOfWait) return std::nullopt;
  const auto limit = policy::check_daily_limit(vault_path, policy.config, policy.agent);
  if (!limit) {
    sink.checked("daily limit", policy.config.daily_limit == 0
                                    ? std::string("off (daily_limit 0)")
                                    : "not reached (" + std::to_string(policy.config.daily_limit) + " a day)");
    return std::nullopt;
  }
  sink.checked("daily limit",
               "reached (" + std::to_string(limit->first) + "/" + std::to_string(limit->second) + " today)");
  return Decision::refused(Outcome::kRateLimited, policy::rate_limited_message(limit->first, limit->second));
}

std::optional<Decision> refused_by_denial(const std::string& vault_path, const policy::PolicySnapshot& policy,
                                          const std::string& name, DecisionSink& sink) {
  const auto seconds = policy::cooldown_remaining(vault_path, name, policy.agent);
  if (!seconds) {
    sink.checked("cooldown", "none");
    return std::nullopt;
  }
  sink.checked("cooldown", std::to_string(*seconds) + " s left (denied by the person)");
  return Decision::denied(*seconds, policy::denied_by_user_message(*seconds));
}

namespace {

// The agents an item is limited to, shown as every agent name is shown to the person.
std::string agents_text(const Standing& standing) {
  std::string text;
  for (const std::string& agent : standing.agent_policy.agents.value_or(std::vector<std::string>{})) {
    if (!text.empty()) text += ", ";
    text += text::displayed_ascii(agent);
  }
  return text.empty() ? std::string("none") : text;
}

}  // namespace

Standing look_up(SecretSource& source, const policy::PolicySnapshot& policy, const std::string& name,
                 DecisionSink& sink) {
  Standing standing = source.standing(policy, name);
  using Kind = Standing::Kind;
  if (source.kind() == SourceKind::kBridge) {
    sink.checked("offered by the desktop application", standing.kind == Kind::kNotOffered ? "no" : "yes");
    return standing;
  }
  if (standing.kind == Kind::kAbsent) {
    sink.checked("item", "none titled so in the vault");
    return standing;
  }
  switch (standing.kind) {
    case Kind::kNotShared: sink.checked("shared", "no (the item's flag)"); break;
    case Kind::kNotForAgent:
      sink.checked("shared", "no (with other agents only: " + agents_text(standing) + ")");
      break;
    default:
      sink.checked("shared", standing.agent_policy.agents ? "yes (with " + agents_text(standing) + " only)" : "yes");
  }
  if (standing.kind != Kind::kNotShared && standing.kind != Kind::kNotForAgent && standing.category) {
    const std::string closing = policy::closing_switches(policy.config, *standing.category);
    sink.checked("category " + policy::category_name(*standing.category),
                 closing.empty() ? "open" : "switched off (" + closing + ")");
  }
  if (standing.agent_policy.run_only) sink.checked("for run only", "yes");
  return standing;
}

bool allow_listed(const policy::PolicySnapshot& policy, const std::string& name, DecisionSink& sink, bool env_only) {
  if (policy.in_env_allow_list(name)) {
    sink.checked("allow list", "yes (KESTRUNE_AGENT_ALLOW)");
    return true;
  }
  if (!env_only && policy.auto_allowed(name)) {
    sink.checked("allow list", "yes (auto_allow)");
    return true;
  }
  sink.checked("allow list", "no");
  return false;
}

std::optional<policy::Grant> live_grant(const std::string& vault_path, const policy::PolicySnapshot& policy,
                                        const std::string& name, DecisionSink& sink) {
  const std::uint64_t now = platform::unix_now();
  const auto live = policy::grants_in_use_order(policy::load_grants(vault_path), name, policy.agent, now);
  if (live.empty()) {
    sink.checked("grant", "none");
    return std::nullopt;
  }
  const policy::Grant& grant = live.front();
  std::string answer = "live, " + std::to_string(grant.expires_at - now) + " s left, ";
  answer += grant.uses_left
                ? std::to_string(*grant.uses_left) + " hand-out" + (*grant.uses_left == 1 ? "" : "s") + " left"
                : std::string("any number of hand-outs");
  sink.checked("grant", std::move(answer));
  return grant;
}

std::expected<Release, std::string> release_on_grant(SecretSource& source, const std::string& vault_path,
                                                     const policy::PolicySnapshot& policy, const std::string& name,
                                                     const policy::Grant& grant, DecisionSink& sink) {
  Release released = sink.release(source, policy.agent, name, Basis::kGrant);
  if (released.kind != Release::Kind::kValue) return released;
  const policy::Grant& used = released.grant ? *released.grant : grant;
  auto counted = sink.use_grant(vault_path, used, released.sealed_once);
  if (!counted) return std::unexpected(std::move(counted.error()));
  if (!*counted) {
    sink.checked("grant", "used up by another call meanwhile");
    return Release{};  // the value is wiped here
  }
  return released;
}

Decision handed_to(Recipient recipient, const Standing& standing, const std::string& name, vault::SecretText value) {
  if (recipient == Recipient::kAgent && standing.agent_policy.run_only) {
    return Decision::refused(Outcome::kRunOnly, policy::run_only_message(name));  // `value` is wiped here
  }
  return Decision::granted(std::move(value));
}

std::expected<Decision, std::string> queue_for_human(const std::string& vault_path,
                                                     const policy::PolicySnapshot& policy, const std::string& name,
                                                     const Standing& standing, DecisionSink& sink,
                                                     std::string_view before) {
  auto id = sink.queue_request(vault_path, policy, name, standing);
  if (!id) return std::unexpected(policy::request_not_queued_message(id.error()));
  std::string message = std::string(before) + policy::confirmation_required_message(*id);
  return Decision::pending(std::move(*id), std::move(message));
}

}  // namespace kestrune::pipeline
