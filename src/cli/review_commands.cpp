// "pending", "approve", "deny", "grants": the human's side of the confirmation workflow.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "audit/log.hpp"
#include "audit/timestamp.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/sealed_approval.hpp"
#include "pipeline/approval.hpp"
#include "platform/clock.hpp"
#include "policy/approval_term.hpp"
#include "policy/approval_text.hpp"
#include "policy/config.hpp"
#include "policy/grants.hpp"
#include "policy/identity.hpp"
#include "policy/pending.hpp"
#include "vault/agent_key_file.hpp"
#include "vault/sealed_values.hpp"

namespace kestrune::cli {
namespace {

constexpr std::string_view kOnceOrForText = "approve takes --once or --for, not both";

// A live grant that can no longer hand out anything (sealed agent key).
constexpr std::string_view kNoValueMark = "(no value: approve again)";

// "approved: {secret} for {agent}", and what the grant is for when that is not the plain
// `ttl_secs` of every earlier approval: " (once: one hand-out, within 1 hour)".
std::string approved_line(const pipeline::Answered& approved) {
  const policy::PendingRequest& r = approved.request;
  std::string line = "approved: " + displayed(r.secret) + " for " + policy::displayed_name(r.agent);
  if (!approved.plain_ttl) line += " (" + policy::term_words(approved.term) + ")";
  return line;
}

std::string denied_line(const policy::PendingRequest& r) {
  return "denied: " + displayed(r.secret) + " for " + policy::displayed_name(r.agent);
}

// What a grant hands out with a sealed agent key: only the value sealed for it, which a new agent
// key, a changed value, a removed or unshared item drop. Nothing when the key is not sealed (the
// server reads the value from the vault). An unreadable file seals nothing.
std::optional<vault::SealedValues> values_if_sealed(const std::string& vault_path) {
  const auto document = vault::read_agent_key_document(vault_path);
  if (!document || vault::sealed_file_of(*document) == nullptr) return std::nullopt;
  auto sealed = vault::read_sealed_values(vault_path);
  return sealed ? std::move(*sealed) : vault::SealedValues{};
}

bool has_sealed_value(const vault::SealedValues& sealed, const policy::Grant& g) {
  return std::ranges::any_of(sealed.values, [&](const vault::SealedValue& e) {
    return !e.is_standing() && e.agent == g.agent && e.secret == g.secret && e.expires_at == g.expires_at;
  });
}

std::string grant_line(const policy::Grant& g, std::uint64_t now, const std::optional<vault::SealedValues>& sealed) {
  const std::uint64_t left = g.expires_at > now ? g.expires_at - now : 0;
  std::string line =
      displayed(g.secret) + " " + policy::displayed_name(g.agent) + " expires_in=" + std::to_string(left) + "s";
  // Shown, not left out: it still counts toward max_leases_per_secret, and revoke still ends it.
  if (g.uses_left) line += " uses_left=" + std::to_string(*g.uses_left);
  // A grant used up hands out nothing by design: it is not marked as one that lost its value.
  if (g.is_live(now) && sealed && !has_sealed_value(*sealed, g)) line += std::string(" ") + std::string(kNoValueMark);
  return line;
}

}  // namespace

std::string pending_line(const policy::PendingRequest& r) {
  return policy::displayed_name(r.id) + " " + policy::displayed_name(r.agent) + " " + displayed(r.secret) + " " +
         std::to_string(r.created_at) + " " + audit::utc_timestamp_at(r.created_at);
}

int run_pending(const Invocation& invocation) {
  for (const policy::PendingRequest& request : policy::load_pending(invocation.vault_path)) {
    print_line(pending_line(request));
  }
  return kExitOk;
}

int report_approval(const std::expected<pipeline::Answered, pipeline::NotApproved>& approved) {
  const std::optional<std::string>& unrecorded = approved ? approved->unrecorded : approved.error().unrecorded;
  if (unrecorded) print_error_line(displayed(audit::unrecorded_decision_text(*unrecorded)));
  if (!approved) return fail(displayed(approved.error().text));  // the lease-limit text names the secret
  print_line(approved_line(*approved));
  return kExitOk;
}

int approve_and_report(const std::string& vault_path, const std::string& id, const policy::PendingRequest* shown,
                       const pipeline::GrantSealer* sealer, const policy::ApprovalTerm* term) {
  return report_approval(pipeline::approve(vault_path, id, shown, sealer, term));
}

int deny_and_report(const std::string& vault_path, const std::string& id, const policy::PendingRequest* shown) {
  const auto denied = pipeline::deny(vault_path, id, shown);
  if (!denied) return fail(displayed(denied.error()));
  if (denied->unrecorded) print_error_line(displayed(audit::unrecorded_decision_text(*denied->unrecorded)));
  print_line(denied_line(denied->request));
  return kExitOk;
}

std::expected<std::optional<policy::ApprovalTerm>, std::string> chosen_term(const Invocation& invocation) {
  const bool once = invocation.arguments.has("--once");
  const auto lasting = invocation.arguments.value("--for");
  if (once && lasting) return std::unexpected(std::string(kOnceOrForText));
  if (once) return policy::once_term(policy::load_config(invocation.vault_path).ttl_secs);
  if (lasting) {
    auto term = policy::duration_term(*lasting);
    if (!term) return std::unexpected("--for: " + term.error());
    return *term;
  }
  return std::nullopt;
}

int run_approve(const Invocation& invocation) {
  const std::string id = invocation.operand(1);
  const auto term = chosen_term(invocation);
  if (!term) return fail(term.error());
  // An agent with a shell may rewrite the queue at any time. So only a request that waits when
  // approve starts is approved, and only as the person is shown it: the prompt lays it out, typing
  // the password agrees to that, and the approval goes through only if the id still names it once
  // the password is in. An id the queue lacks is refused before any password is asked: the agent
  // could otherwise write it in, naming any secret, while the password is typed.
  const std::vector<policy::PendingRequest> queue = policy::load_pending(invocation.vault_path);
  const policy::PendingRequest* named = policy::find_request(queue, id);
  if (named == nullptr) return fail(policy::request_not_found_text(id));
  if (auto refused = policy::unapprovable_request_text(*named)) return fail(*refused);
  const policy::AgentConfig config = policy::load_config(invocation.vault_path);
  const policy::ApprovalContext context{
      invocation.vault_path,
      {{"approve", *term ? **term : policy::default_term(config.approval_default, config.ttl_secs)}},
      platform::unix_now(),
      {}};
  const auto sealer = prepare_sealer(invocation.vault_path, kApproveNeedsPasswordText,
                                     policy::approval_text(*named, policy::kPasswordToApproveQuestion, &context));
  if (!sealer) return fail(sealer.error());
  return approve_and_report(invocation.vault_path, id, named, *sealer ? &**sealer : nullptr, *term ? &**term : nullptr);
}

int run_deny(const Invocation& invocation) { return deny_and_report(invocation.vault_path, invocation.operand(1)); }

int run_grants(const Invocation& invocation) {
  const auto sealed = values_if_sealed(invocation.vault_path);
  for (const policy::Grant& grant : policy::load_grants(invocation.vault_path)) {
    print_line(grant_line(grant, platform::unix_now(), sealed));
  }
  return kExitOk;
}

}  // namespace kestrune::cli
