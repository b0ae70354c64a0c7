// Pending confirmation requests: the queue in "agent-pending.json" beside the vault, and the
// human's two answers to a request, approval (a grant) and denial (a cooldown).
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "policy/grants.hpp"

namespace kestrune::policy {

struct PendingRequest {
  // "req-{unix time}-{n}", n one past every n handed out before for this vault (kept in the
  // request counter beside the queue): an id is never given twice
  std::string id;
  std::string agent;
  std::string secret;
  std::uint64_t created_at = 0;

  bool operator==(const PendingRequest&) const = default;
};

// The queue in file order; empty when the file is missing or any record is bad. Never fails.
std::vector<PendingRequest> load_pending(const std::string& vault_path);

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

// Queues a request of `agent` for `secret` and returns its id; when
// a request of that agent for that secret waits already, returns its id and queues nothing. Fails
// (and no id may be given out) when the lock cannot be had in time (kFilesLockedText) or the
// counter or the queue cannot be written ("write request counter: {file}: {text}" or
// "write pending: {file}: {text}").
std::expected<std::string, std::string> create_request(const std::string& vault_path, const std::string& agent,
                                                       std::string_view secret);

// An approval that makes its grant, and a denial, settle with the request every other queued
// request of the same agent and secret. (An approval refused by the lease limit removes only the
// request itself: the others wait for an answer once old grants are revoked.)
//
// Refuses, changing nothing, a request unapprovable_request_text() names.
//
// With `shown`, the request the human saw: when the id now names another agent or secret, both
// fail with "request {id} now names {secret} for {agent}, not the request shown; nothing was
// changed" and change nothing.
//
// Removes the first request with exactly this id and makes it a grant lasting `ttl_secs`, unless
// the secret already has `max_leases_per_secret` live grants (then the request is removed all the
// same and the lease-limit text returned). Returns the removed request.
//
// `with_grant`, when given, runs under the same lock once the grant is decided and before anything
// is written: what must be written together with the grant (its sealed value for a sealed agent
// key). When it fails, nothing is written and its error is returned.
using WithGrant = std::function<std::expected<void, std::string>(const PendingRequest&, const Grant&)>;
std::expected<PendingRequest, std::string> approve_request(const std::string& vault_path, std::string_view id,
                                                           const PendingRequest* shown = nullptr,
                                                           const WithGrant& with_grant = {});

// Removes the first request with exactly this id and makes it a denial lasting
// `deny_cooldown_secs`, replacing every earlier denial of the same secret and agent.
// Returns the removed request.
std::expected<PendingRequest, std::string> deny_request(const std::string& vault_path, std::string_view id,
                                                        const PendingRequest* shown = nullptr);

}  // namespace kestrune::policy
