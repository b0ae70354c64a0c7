// What the server holds for its whole run: the source of secrets chosen at start and the vault path.
#pragma once
#include <memory>
#include <string>

#include "pipeline/source.hpp"

namespace kestrune::mcp {

struct ServeState {
  std::unique_ptr<pipeline::SecretSource> source;
  std::string vault_path;
};

}  // namespace kestrune::mcp
