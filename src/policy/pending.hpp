// Pending confirmation requests: the queue in "agent-pending.json" beside the vault, and the
// human's two answers to a request, approval (a grant) and denial (a cooldown).
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "policy/grants.hpp"

namespace kestrune::policy {

struct PendingRequest {
  // "req-{unix time}-{n}", n the queue length plus one, raised past every queued id of the same
  // second, so no two queued ids are equal
  std::string id;
  std::string agent;
  std::string secret;
  std::uint64_t created_at = 0;

  bool operator==(const PendingRequest&) const = default;
};

// The queue in file order; empty when the file is missing or any record is bad. Never fails.
std::vector<PendingRequest> load_pending(const std::string& vault_path);

// Fails with "write pending: " and the system's text. An empty queue is written as "[]".
std::expected<void, std::string> save_pending(const std::string& vault_path, const std::vector<PendingRequest>& requests);

// Queues a request of the calling agent (resolve_agent_name) for `secret` and returns its id.
// Never fails for the caller: a queue that cannot be written is ignored and the id still returned.
std::string create_request(const std::string& vault_path, std::string_view secret);

// An approval that makes its grant, and a denial, settle with the request every other queued
// request of the same agent and secret. (An approval refused by the lease limit removes only the
// request itself: the others wait for an answer once old grants are revoked.)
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
                                                           const WithGrant& with_grant = {});

// Removes the first request with exactly this id and makes it a denial lasting
// `deny_cooldown_secs`, replacing every earlier denial of the same secret and agent.
// Returns the removed request.
std::expected<PendingRequest, std::string> deny_request(const std::string& vault_path, std::string_view id);

}  // namespace kestrune::policy
