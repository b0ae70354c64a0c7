// Where a decision's effects go. The server's and the console's requests write them to the files
// beside the vault (a request queued for the person, a hand-out of a grant counted); "explain"
// runs the very same steps into a sink that writes nothing and hears each check's answer. The
// steps say what they find and what they would change; only the sink decides whether it happens.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/source.hpp"
#include "policy/grants.hpp"
#include "policy/pending.hpp"
#include "policy/process_check.hpp"
#include "policy/snapshot.hpp"

namespace kestrune::pipeline {

class DecisionSink {
 public:
  virtual ~DecisionSink() = default;

  // A check and its answer, as a person reads them ("grant", "none"). The files' sink drops them.
  virtual void checked(std::string_view check, std::string answer) = 0;

  // Queues a request of the snapshot's agent for `name` (policy::create_request) and returns its id.
  virtual std::expected<std::string, std::string> queue_request(const std::string& vault_path,
                                                                const policy::PolicySnapshot& policy,
                                                                const std::string& name, const Standing& standing) = 0;

  // The value of `name` on `basis` (SecretSource::release).
  virtual Release release(SecretSource& source, const std::string& agent, const std::string& name, Basis basis) = 0;

  // Counts one hand-out of `grant` (pipeline::use_grant): false when nothing is left of it.
  virtual std::expected<bool, std::string> use_grant(const std::string& vault_path, const policy::Grant& grant,
                                                     bool sealed_once) = 0;
};

// The sink of every real request: the files beside the vault. A request it queues carries
// `origin` (the tool, a run's command line), the host program `caller` names as the process check
// sees it, and the item's category, as the server saw them.
class FilesSink : public DecisionSink {
 public:
  FilesSink() = default;
  FilesSink(policy::RequestOrigin origin, policy::Caller caller) : origin_(std::move(origin)), caller_(caller) {}

  void checked(std::string_view, std::string) override {}
  std::expected<std::string, std::string> queue_request(const std::string& vault_path,
                                                        const policy::PolicySnapshot& policy, const std::string& name,
                                                        const Standing& standing) override;
  Release release(SecretSource& source, const std::string& agent, const std::string& name, Basis basis) override;
  std::expected<bool, std::string> use_grant(const std::string& vault_path, const policy::Grant& grant,
                                             bool sealed_once) override;

 private:
  policy::RequestOrigin origin_;
  std::optional<policy::Caller> caller_;
};

// A FilesSink for callers that need nothing else of it.
DecisionSink& files_sink();

// One check and its answer, in the order the decision made them.
struct Check {
  std::string check;
  std::string answer;
  bool operator==(const Check&) const = default;
};

// The sink of "explain": writes nothing and keeps every check. A request it would queue gets the
// id kWouldQueueId; a hand-out of a grant is not counted; the desktop application is not asked for
// a value (it may count or show the fetch), which is taken as given.
class DryRunSink : public DecisionSink {
 public:
  static constexpr std::string_view kWouldQueueId = "(a new request)";

  void checked(std::string_view check, std::string answer) override;
  std::expected<std::string, std::string> queue_request(const std::string& vault_path,
                                                        const policy::PolicySnapshot& policy, const std::string& name,
                                                        const Standing& standing) override;
  Release release(SecretSource& source, const std::string& agent, const std::string& name, Basis basis) override;
  std::expected<bool, std::string> use_grant(const std::string& vault_path, const policy::Grant& grant,
                                             bool sealed_once) override;

  const std::vector<Check>& checks() const { return checks_; }

 private:
  std::vector<Check> checks_;
};

}  // namespace kestrune::pipeline
