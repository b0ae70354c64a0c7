// The desktop application as the source of secrets: it decides which names are offered and hands
// out each value itself; this program keeps only the policy around it.
#pragma once
#include <string>

#include "pipeline/source.hpp"

namespace kestrune::pipeline {

class BridgeSource : public SecretSource {
 public:
  // The application whose token lies beside `vault_path`.
  explicit BridgeSource(std::string vault_path) : vault_path_(std::move(vault_path)) {}

  SourceKind kind() const override { return SourceKind::kBridge; }
  // Nothing is cached: the token and the application's answers are asked for at every request.
  std::expected<void, std::string> refresh() override { return {}; }
  // The application's names in its order (the configuration is the application's own), or its error.
  std::expected<std::vector<std::string>, std::string> shared_names(const policy::PolicySnapshot& policy) override;
  // kOpen when the application offers `name`, else kNotOffered (an unreachable bridge offers nothing);
  // the application keeps no rules of the vault's items, so none come with it.
  Standing standing(const policy::PolicySnapshot& policy, const std::string& name) override;
  // The application's fetch, whatever the basis.
  Release release(const std::string& agent, const std::string& name, Basis basis) override;

 private:
  std::string vault_path_;
};

}  // namespace kestrune::pipeline
