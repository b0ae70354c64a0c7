// The desktop application as the source of secrets: it decides which names are offered and hands
// out each value itself; this program keeps only the policy around it.
#pragma once
#include "pipeline/source.hpp"

namespace kestrune::pipeline {

inline constexpr std::string_view kNotOfferedByBridgeText = "record is not available to agents (flag or category)";

class BridgeSource : public SecretSource {
 public:
  // Nothing is cached: the token and the application's answers are asked for at every request.
  std::expected<void, std::string> refresh() override { return {}; }
  std::vector<std::string> shared_names(const std::string& vault_path) override;
  std::optional<Decision> look_up(const std::string& vault_path, const std::string& name) override;
  std::optional<Decision> release(const std::string& vault_path, const std::string& agent, const std::string& name,
                                  Basis basis) override;
};

}  // namespace kestrune::pipeline
