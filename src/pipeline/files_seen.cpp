#include "pipeline/files_seen.hpp"

#include "platform/files.hpp"
#include "vault/agent_key_file.hpp"
#include "vault/sealed_values.hpp"

namespace kestrune::pipeline {

FilesSeen FilesSeen::now(const std::string& vault_path) {
  FilesSeen seen;
  seen.vault_file = platform::file_identity(vault_path);
  seen.agent_key_file = platform::file_identity(vault::agent_key_path(vault_path));
  seen.sealed_values_file = platform::file_identity(vault::sealed_values_path(vault_path));
  seen.agent_key_text = read_agent_key_text(vault_path);
  return seen;
}

std::optional<std::string> read_agent_key_text(const std::string& vault_path) {
  auto text = platform::read_file(vault::agent_key_path(vault_path), platform::kMaxCompanionFileBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace kestrune::pipeline
