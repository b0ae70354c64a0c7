// "explain": why, for the person. The decision an agent would get now, made by the server's own
// order of checks (decide_as_server) into a sink that writes nothing (DryRunSink): no record, no
// request queued, no hand-out counted, each check with its answer. And what became of a request,
// as far as the files beside the vault tell.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/decision.hpp"
#include "pipeline/sink.hpp"
#include "pipeline/source.hpp"
#include "policy/denials.hpp"
#include "policy/grants.hpp"
#include "policy/pending.hpp"
#include "policy/snapshot.hpp"

namespace kestrune::pipeline {

struct Explained {
  std::vector<Check> checks;  // in the order the decision made them
  Decision decision;          // what the agent would get; a value it would receive is wiped here
};

// The server's decision for `name` as the snapshot's agent would get it from get_secret now. The
// process check is not judged (no agent's host asks); the desktop application is not asked for a
// value. Fails when the source cannot answer.
std::expected<Explained, std::string> explain_decision(SecretSource& source, const std::string& vault_path,
                                                       const policy::PolicySnapshot& policy, const std::string& name);

// What became of the request with this id, read from the queue, the grants and the denials.
struct RequestFate {
  enum class Kind {
    kWaiting,   // in the queue
    kApproved,  // a grant names it (live, ended or used up)
    kDenied,    // a denial names it
    kChanged,   // in the queue, yet a grant or denial already names its id: ids are never given twice,
                // so the queue was rewritten by hand
    kUnknown,   // none names it
  };
  Kind kind = Kind::kUnknown;
  std::optional<policy::PendingRequest> waiting;
  std::optional<policy::Grant> grant;
  std::optional<policy::Denial> denial;
};
RequestFate request_fate(const std::string& vault_path, const std::string& id);

// Returns true iff `text` has the form of a request id, "req-{digits}-{digits}".
bool looks_like_request_id(std::string_view text);

}  // namespace kestrune::pipeline
