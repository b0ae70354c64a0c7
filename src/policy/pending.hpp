// Pending confirmation requests: the queue in "agent-pending.json" beside the vault, and the
// human's two answers to a request, approval (a grant) and denial (a cooldown).
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "policy/approval_term.hpp"
#include "policy/grants.hpp"

namespace kestrune::policy {

// Where a request came from, as the server saw it when it queued it: what it tells the person is
// advisory, since anything that runs as the user (an unconfined agent) can write the queue.
struct RequestOrigin {
  std::string tool;       // "get_secret" (the value goes to the agent) or "run" (into a program)
  std::string command;    // run: the program's command line, cut at kMaxShownCommandBytes
  std::string host_name;  // the host program, as the process check sees it (the server's parent;
  std::string host_path;  //   for run, the nearest ancestor that is not a shell); either may be empty
  std::string category;   // the item's category ("API key", "site password, with notes"); empty: not known

  bool operator==(const RequestOrigin&) const = default;
};

// A command line kept with a request is cut here, at a character boundary, "…" marking the cut.
inline constexpr std::size_t kMaxShownCommandBytes = 256;

struct PendingRequest {
  // "req-{unix time}-{n}", n one past every n handed out before for this vault (kept in the
  // request counter beside the queue): an id is never given twice
  std::string id;
  std::string agent;
  std::string secret;
  std::uint64_t created_at = 0;
  // The secret is shared for "run" only: what the person approves reaches a program, never the
  // agent's context. Shown with the request; what the server hands out is decided by the item itself.
  bool run_only = false;
  RequestOrigin origin = {};
  // Until when a call (a waiting get_secret, a task, "get --wait", "run --wait") waits for the
  // answer, as that call wrote it; 0: none does. A call that ends without an answer clears it.
  std::uint64_t waits_until = 0;

  bool operator==(const PendingRequest&) const = default;
};

// The queue in file order; empty when the file is missing or any record is bad. Never fails.
std::vector<PendingRequest> load_pending(const std::string& vault_path);
// The queue as it is on disk, or nothing when the file is missing or cannot be read whole (a file
// being copied in, one edited by hand): what a waiting call asks before it takes a request's
// absence for an answer.
std::optional<std::vector<PendingRequest>> read_pending(const std::string& vault_path);

// The first request of `queue` with exactly this id, or null.
const PendingRequest* find_request(const std::vector<PendingRequest>& queue, std::string_view id);

// "request {id} not found".
std::string request_not_found_text(std::string_view id);

// Why `request` can only be denied, or nothing: an agent name longer than kMaxAgentNameBytes
// (written into the queue by hand, since no server starts with one) cannot be shown whole, and a
// person must not approve a name they were not shown ("request {id} names an agent name longer
// than 64 bytes; deny it").
std::optional<std::string> unapprovable_request_text(const PendingRequest& request);

// Fails with "write pending: " and the system's text. An empty queue is written as "[]".
std::expected<void, std::string> save_pending(const std::string& vault_path,
                                              const std::vector<PendingRequest>& requests);

// Queues a request of `agent` for `secret` and returns its id; when a request of that agent for
// that secret waits already, returns its id and queues nothing. Fails
// (and no id may be given out) when the lock cannot be had in time (kFilesLockedText) or the
// counter or the queue cannot be written ("write request counter: {file}: {text}" or
// "write pending: {file}: {text}").
// `run_only` marks the request (a waiting one too) as for a secret shared for "run" only.
// `origin` is kept with a new request (its command line cut); a request that waits already keeps its own.
std::expected<std::string, std::string> create_request(const std::string& vault_path, std::string_view agent,
                                                       std::string_view secret, bool run_only = false,
                                                       const RequestOrigin& origin = {});

// Under the store lock: marks the request `id` as waited for until `until` (0: by nobody now).
// Writes nothing when it is not queued or already so marked. Fails with the write error.
std::expected<void, std::string> mark_waiting(const std::string& vault_path, std::string_view id, std::uint64_t until);

// An approval that makes its grant, and a denial, settle with the request every other queued
// request of the same agent and secret. (An approval refused by the lease limit removes only the
// request itself: the others wait for an answer once old grants are revoked.)
//
// Refuses, changing nothing, a request unapprovable_request_text() names.
//
// With `shown`, the request the human saw: when the id now names another agent or secret, both
// fail with "request {id} now names {secret} for {agent}, not the request shown; nothing was
// changed" and change nothing.

// "лимит аренд на {secret} достигнут ({live}/{limit}) — отозвите старые": an approval refused
// because the secret has as many live grants as `max_leases_per_secret` allows.
std::string lease_limit_text(std::string_view secret, std::uint64_t live, std::uint64_t limit);

// One approval as it is to be written, worked out under the store lock before anything is.
struct Approval {
  PendingRequest request;             // the request approved
  std::vector<PendingRequest> queue;  // the queue to write: without it (and, with a grant, its repeats)
  std::optional<Grant> grant;         // the grant to make; nothing when the lease limit refuses it
  std::uint64_t live_leases = 0;      // the secret's live grants over all agents
  std::uint64_t max_leases = 0;       // max_leases_per_secret
  ApprovalTerm term;                  // what the grant is for: how long, how many hand-outs
  bool plain_ttl = true;              // `term` is `ttl_secs` and any number of hand-outs
};

// The approval of the first request with exactly this id: a grant for `term` (default_term() of
// the configuration when null: `approval_default`, else `ttl_secs`), unless the
// secret already has `max_leases_per_secret` live grants (then none, the request leaving the queue
// all the same). Writes nothing. Fails with "request {id} not found" and the texts above. Call it
// holding the store lock, and carry the approval out under the same hold.
std::expected<Approval, std::string> plan_approval(const std::string& vault_path, std::string_view id,
                                                   const PendingRequest* shown = nullptr,
                                                   const ApprovalTerm* term = nullptr);

// Writes `approval`: the queue, then its grant. Whatever belongs with the grant (its sealed value)
// is written before this, so that no reader sees the grant without it.
std::expected<void, std::string> carry_out(const std::string& vault_path, const Approval& approval);

// plan_approval and carry_out under the store lock. Returns the removed request, or the
// lease-limit text when the limit refused the grant.
std::expected<PendingRequest, std::string> approve_request(const std::string& vault_path, std::string_view id,
                                                           const PendingRequest* shown = nullptr,
                                                           const ApprovalTerm* term = nullptr);

// Removes the first request with exactly this id and makes it a denial lasting
// `deny_cooldown_secs`, replacing every earlier denial of the same secret and agent.
// Returns the removed request.
std::expected<PendingRequest, std::string> deny_request(const std::string& vault_path, std::string_view id,
                                                        const PendingRequest* shown = nullptr);

}  // namespace kestrune::policy
