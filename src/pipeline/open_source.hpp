// Choosing the source of secrets once, as the server does at start and "run" does for its child.
#pragma once
#include <expected>
#include <memory>
#include <string>

#include "pipeline/source.hpp"

namespace kestrune::pipeline {

// The desktop bridge when use_bridge says so; otherwise the vault opened with KESTRUNE_PASSWORD or a
// full-access KESTRUNE_AGENT_KEY, or what was sealed to a sealed one (a password that opens the
// vault wins). Fails with the vault's opening error, or the sealed-values file's.
std::expected<std::unique_ptr<SecretSource>, std::string> open_secret_source(const std::string& vault_path);

}  // namespace kestrune::pipeline
