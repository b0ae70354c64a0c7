#include "pipeline/open_source.hpp"

#include "pipeline/bridge_source.hpp"
#include "pipeline/vault_source.hpp"
#include "policy/config.hpp"

namespace kestrune::pipeline {

std::expected<std::unique_ptr<SecretSource>, std::string> open_secret_source(const std::string& vault_path) {
  // Decided once: a change of password, bridge switch or token file applies at the next start.
  if (policy::use_bridge(vault_path)) return std::make_unique<BridgeSource>();
  auto opened = VaultSource::open(vault_path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::unique_ptr<SecretSource>(std::move(*opened));
}

}  // namespace kestrune::pipeline
