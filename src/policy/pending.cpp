#include "policy/pending.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>

#include "audit/log.hpp"
#include "platform/clock.hpp"
#include "policy/config.hpp"
#include "policy/denials.hpp"
#include "policy/grants.hpp"
#include "policy/identity.hpp"
#include "policy/store.hpp"
#include "text/utf8.hpp"

namespace kestrune::policy {
namespace {

enum Field : std::size_t {
  kId,
  kAgent,
  kSecret,
  kCreatedAt,
  kRunOnly,
  kTool,
  kCommand,
  kHostName,
  kHostPath,
  kCategory,
  kWaitsUntil
};
constexpr std::array<json::FieldSpec, 11> kFields{{{"id"},
                                                   {"agent"},
                                                   {"secret"},
                                                   {"created_at"},
                                                   {"run_only", false},
                                                   {"tool", false},
                                                   {"command", false},
                                                   {"host_name", false},
                                                   {"host_path", false},
                                                   {"category", false},
                                                   {"waits_until", false}}};

json::Read<PendingRequest> read_request(const json::Value& v, const json::Path& path) {
  auto fields = json::RecordFields::open(v, path, "PendingRequest", kFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  PendingRequest request;
  fields->read(kId, request.id);
  fields->read(kAgent, request.agent);
  fields->read(kSecret, request.secret);
  fields->read(kCreatedAt, request.created_at);
  fields->read(kRunOnly, request.run_only);
  fields->read(kTool, request.origin.tool);
  fields->read(kCommand, request.origin.command);
  fields->read(kHostName, request.origin.host_name);
  fields->read(kHostPath, request.origin.host_path);
  fields->read(kCategory, request.origin.category);
  fields->read(kWaitsUntil, request.waits_until);
  if (fields->error()) return std::unexpected(*fields->error());
  return request;
}

json::OrderedValue request_to_json(const PendingRequest& request) {
  json::OrderedValue v = json::OrderedValue::object();
  v["id"] = request.id;
  v["agent"] = request.agent;
  v["secret"] = request.secret;
  v["created_at"] = request.created_at;
  // Written only when set: a queue without run-only requests is what it always was.
  if (request.run_only) v["run_only"] = true;
  // Where it came from, written only when known: a reader that does not know a key skips it.
  const auto put = [&](std::size_t field, const std::string& text) {
    if (!text.empty()) v[kFields[field].key] = text;
  };
  put(kTool, request.origin.tool);
  put(kCommand, request.origin.command);
  put(kHostName, request.origin.host_name);
  put(kHostPath, request.origin.host_path);
  put(kCategory, request.origin.category);
  if (request.waits_until != 0) v[kFields[kWaitsUntil].key] = request.waits_until;
  return v;
}

// A lifetime so long that adding it to the clock would wrap ends at the last representable second
// instead: wrapping would turn "practically forever" into "already over".
std::uint64_t expiry(std::uint64_t now, std::uint64_t lifetime) {
  return lifetime > std::numeric_limits<std::uint64_t>::max() - now ? std::numeric_limits<std::uint64_t>::max()
                                                                    : now + lifetime;
}

// Removes and returns the first request with exactly this id.
std::optional<PendingRequest> take_request(std::vector<PendingRequest>& queue, std::string_view id) {
  const PendingRequest* found = find_request(queue, id);
  if (found == nullptr) return std::nullopt;
  const auto it = queue.begin() + (found - queue.data());
  PendingRequest request = std::move(*it);
  queue.erase(it);
  return request;
}

// Why the request under `id` is not the one the human was shown and answered, or nothing. The
// human decided about an agent and a secret, not about an id: an id that names another agent or
// secret now (a queue edited meanwhile) must not carry their answer over to it.
std::optional<std::string> not_the_request_shown(const PendingRequest& found, const PendingRequest* shown) {
  if (shown == nullptr || (found.agent == shown->agent && found.secret == shown->secret)) return std::nullopt;
  return "request " + displayed_name(found.id) + " now names " + found.secret + " for " + displayed_name(found.agent) +
         ", not the request shown; nothing was changed";
}

// An agent that retried left one request per try; the human's answer covers them all.
void settle_repeats(std::vector<PendingRequest>& queue, const PendingRequest& answered) {
  std::erase_if(queue,
                [&](const PendingRequest& r) { return r.agent == answered.agent && r.secret == answered.secret; });
}

// The number at the end of a request id ("req-{time}-{n}"), or nothing for another form.
std::optional<std::uint64_t> request_number(std::string_view id) {
  const std::size_t dash = id.rfind('-');
  if (!id.starts_with("req-") || dash == std::string_view::npos) return std::nullopt;
  const std::string_view digits = id.substr(dash + 1);
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

json::Read<std::uint64_t> read_counter(const json::Value& v, const json::Path& path) { return json::read_u64(v, path); }

// The n of the last request id handed out for this vault; 0 when none was, or the file is lost.
std::uint64_t load_request_counter(const std::string& vault_path) {
  return read_store<std::uint64_t>(vault_path, kRequestCounterStore, read_counter).value_or(0);
}

// The n of a new request's id: one past every n handed out before (the counter beside the queue)
// and every n still queued, so that an id is never given twice over the vault's life, even when
// the counter file was lost. Never below the queue length plus one, the number ids had before.
std::uint64_t next_request_number(const std::vector<PendingRequest>& queue, std::uint64_t counter) {
  std::uint64_t last = std::max<std::uint64_t>(counter, queue.size());
  for (const PendingRequest& request : queue) last = std::max(last, request_number(request.id).value_or(0));
  return last + 1;
}

}  // namespace

const PendingRequest* find_request(const std::vector<PendingRequest>& queue, std::string_view id) {
  const auto it = std::find_if(queue.begin(), queue.end(), [&](const PendingRequest& r) { return r.id == id; });
  return it == queue.end() ? nullptr : &*it;
}

std::string request_not_found_text(std::string_view id) { return "request " + std::string(id) + " not found"; }

std::optional<std::string> unapprovable_request_text(const PendingRequest& request) {
  if (request.agent.size() <= kMaxAgentNameBytes) return std::nullopt;
  return "request " + request.id + " names an agent name longer than " + std::to_string(kMaxAgentNameBytes) +
         " bytes; deny it";
}

std::vector<PendingRequest> load_pending(const std::string& vault_path) {
  return load_list<PendingRequest>(vault_path, kPendingStore, read_request);
}

std::optional<std::vector<PendingRequest>> read_pending(const std::string& vault_path) {
  const JsonReader<std::vector<PendingRequest>> list_reader = [](const json::Value& v, const json::Path& path) {
    return json::read_list<PendingRequest>(v, path, read_request);
  };
  return read_store<std::vector<PendingRequest>>(vault_path, kPendingStore, list_reader);
}

std::expected<void, std::string> save_pending(const std::string& vault_path,
                                              const std::vector<PendingRequest>& requests) {
  return save_list(vault_path, kPendingStore, requests, request_to_json);
}

std::expected<std::string, std::string> create_request(const std::string& vault_path, std::string_view agent,
                                                       std::string_view secret, bool run_only,
                                                       const RequestOrigin& origin) {
  const auto lock = lock_stores(vault_path);
  if (lock.timed_out()) return std::unexpected(std::string(audit::kFilesLockedText));
  std::vector<PendingRequest> queue = load_pending(vault_path);
  // The name is kept as the audit log keeps it: a queue of huge names would slow every request.
  const std::string_view kept_secret = text::utf8_prefix(secret, audit::kMaxRecordedNameBytes);
  // An agent that asks again while its request waits is told the same request: a flood of calls
  // must not bury the human's queue under copies.
  for (PendingRequest& waiting : queue) {
    if (waiting.agent != agent || waiting.secret != kept_secret) continue;
    // Made run-only since it was queued: the person is told so before answering.
    if (run_only && !waiting.run_only) {
      waiting.run_only = true;
      if (auto saved = save_pending(vault_path, queue); !saved) return std::unexpected(std::move(saved.error()));
    }
    return waiting.id;
  }
  const std::uint64_t now = platform::unix_now();
  const std::uint64_t number = next_request_number(queue, load_request_counter(vault_path));
  // The counter first: a number counted and then not queued is skipped, never handed out twice.
  if (auto counted = write_store(vault_path, kRequestCounterStore, json::OrderedValue(number)); !counted) {
    return std::unexpected(std::move(counted.error()));
  }
  std::string id = "req-" + std::to_string(now) + "-" + std::to_string(number);
  RequestOrigin kept_origin = origin;
  if (kept_origin.command.size() > kMaxShownCommandBytes) {
    kept_origin.command = std::string(text::utf8_prefix(kept_origin.command, kMaxShownCommandBytes)) + "…";
  }
  queue.push_back({id, std::string(agent), std::string(kept_secret), now, run_only, std::move(kept_origin)});
  if (auto saved = save_pending(vault_path, queue); !saved) return std::unexpected(std::move(saved.error()));
  return id;
}

std::expected<void, std::string> mark_waiting(const std::string& vault_path, std::string_view id, std::uint64_t until) {
  const auto lock = lock_stores(vault_path);
  if (lock.timed_out()) return std::unexpected(std::string(audit::kFilesLockedText));
  std::vector<PendingRequest> queue = load_pending(vault_path);
  const auto it = std::ranges::find_if(queue, [&](const PendingRequest& r) { return r.id == id; });
  if (it == queue.end() || it->waits_until == until) return {};
  it->waits_until = until;
  return save_pending(vault_path, queue);
}

std::string lease_limit_text(std::string_view secret, std::uint64_t live, std::uint64_t limit) {
  return "лимит аренд на " + std::string(secret) + " достигнут (" + std::to_string(live) + "/" + std::to_string(limit) +
         ") — отозвите старые";
}

std::expected<Approval, std::string> plan_approval(const std::string& vault_path, std::string_view id,
                                                   const PendingRequest* shown, const ApprovalTerm* term) {
  std::vector<PendingRequest> queue = load_pending(vault_path);
  std::optional<PendingRequest> request = take_request(queue, id);
  if (!request) return std::unexpected(request_not_found_text(id));
  if (auto changed = not_the_request_shown(*request, shown)) return std::unexpected(std::move(*changed));
  if (auto refused = unapprovable_request_text(*request)) return std::unexpected(std::move(*refused));

  const AgentConfig config = load_config(vault_path);
  const std::uint64_t now = platform::unix_now();
  const std::uint64_t live = count_live_leases(load_grants(vault_path), request->secret, now);
  Approval approval{std::move(*request),
                    {},
                    std::nullopt,
                    live,
                    config.max_leases_per_secret,
                    term != nullptr ? *term : default_term(config.approval_default, config.ttl_secs)};
  approval.plain_ttl = approval.term == ApprovalTerm{config.ttl_secs, std::nullopt};
  if (config.max_leases_per_secret == 0 || live < config.max_leases_per_secret) {
    const PendingRequest& approved = approval.request;
    approval.grant = Grant{approved.secret, approved.agent, expiry(now, approval.term.lifetime_secs), approved.id,
                           approval.term.uses};
    settle_repeats(queue, approved);
  }
  approval.queue = std::move(queue);
  return approval;
}

std::expected<void, std::string> carry_out(const std::string& vault_path, const Approval& approval) {
  if (auto saved = save_pending(vault_path, approval.queue); !saved) return std::unexpected(std::move(saved.error()));
  if (!approval.grant) return {};
  std::vector<Grant> grants = load_grants(vault_path);
  grants.push_back(*approval.grant);
  return save_grants(vault_path, grants);
}

std::expected<PendingRequest, std::string> approve_request(const std::string& vault_path, std::string_view id,
                                                           const PendingRequest* shown, const ApprovalTerm* term) {
  const auto lock = lock_stores(vault_path);
  if (lock.timed_out()) return std::unexpected(std::string(audit::kFilesLockedText));
  auto approval = plan_approval(vault_path, id, shown, term);
  if (!approval) return std::unexpected(std::move(approval.error()));
  if (auto written = carry_out(vault_path, *approval); !written) return std::unexpected(std::move(written.error()));
  if (!approval->grant) {
    return std::unexpected(lease_limit_text(approval->request.secret, approval->live_leases, approval->max_leases));
  }
  return std::move(approval->request);
}

std::expected<PendingRequest, std::string> deny_request(const std::string& vault_path, std::string_view id,
                                                        const PendingRequest* shown) {
  const auto lock = lock_stores(vault_path);
  if (lock.timed_out()) return std::unexpected(std::string(audit::kFilesLockedText));
  std::vector<PendingRequest> queue = load_pending(vault_path);
  std::optional<PendingRequest> request = take_request(queue, id);
  if (!request) return std::unexpected(request_not_found_text(id));
  if (auto changed = not_the_request_shown(*request, shown)) return std::unexpected(std::move(*changed));
  settle_repeats(queue, *request);
  if (auto saved = save_pending(vault_path, queue); !saved) return std::unexpected(std::move(saved.error()));

  std::vector<Denial> denials = load_denials(vault_path);
  std::erase_if(denials, [&](const Denial& d) { return d.secret == request->secret && d.agent == request->agent; });
  const std::uint64_t now = platform::unix_now();
  const std::uint64_t cooldown = load_config(vault_path).deny_cooldown_secs;
  denials.push_back({request->secret, request->agent, expiry(now, cooldown), request->id});
  if (auto saved = save_denials(vault_path, denials); !saved) return std::unexpected(std::move(saved.error()));
  return std::move(*request);
}

}  // namespace kestrune::policy
