#include "pipeline/sink.hpp"

#include "pipeline/approval.hpp"
#include "policy/pending.hpp"

namespace kestrune::pipeline {

std::expected<std::string, std::string> FilesSink::queue_request(const std::string& vault_path,
                                                                 const policy::PolicySnapshot& policy,
                                                                 const std::string& name, const Standing& standing) {
  policy::RequestOrigin origin = origin_;
  // Looked up only now: most requests never need the person.
  if (caller_) {
    if (auto host = policy::checked_process(*caller_)) {
      origin.host_name = std::move(host->name);
      origin.host_path = std::move(host->path);
    }
  }
  if (standing.category) origin.category = policy::category_name(*standing.category);
  return policy::create_request(vault_path, policy.agent, name, standing.agent_policy.run_only, origin);
}

Release FilesSink::release(SecretSource& source, const std::string& agent, const std::string& name, Basis basis) {
  return source.release(agent, name, basis);
}

std::expected<bool, std::string> FilesSink::use_grant(const std::string& vault_path, const policy::Grant& grant,
                                                      bool sealed_once) {
  return pipeline::use_grant(vault_path, grant, sealed_once);
}

DecisionSink& files_sink() {
  static FilesSink sink;
  return sink;
}

void DryRunSink::checked(std::string_view check, std::string answer) {
  checks_.push_back({std::string(check), std::move(answer)});
}

std::expected<std::string, std::string> DryRunSink::queue_request(const std::string&, const policy::PolicySnapshot&,
                                                                  const std::string&, const Standing&) {
  return std::string(kWouldQueueId);
}

Release DryRunSink::release(SecretSource& source, const std::string& agent, const std::string& name, Basis basis) {
  if (source.kind() == SourceKind::kBridge) {
    checked("value", "the desktop application would be asked for it");
    return {Release::Kind::kValue, {}, {}};
  }
  // Reading a value from the vault or the sealed values changes nothing; it is wiped unseen.
  return source.release(agent, name, basis);
}

std::expected<bool, std::string> DryRunSink::use_grant(const std::string&, const policy::Grant&, bool) { return true; }

}  // namespace kestrune::pipeline
