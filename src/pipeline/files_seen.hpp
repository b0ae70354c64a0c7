// The files beside the vault that a running source follows, as they were before it read them: a
// change made while they were being read is then seen at the first request.
#pragma once
#include <optional>
#include <string>

#include "platform/file_identity.hpp"

namespace kestrune::pipeline {

struct FilesSeen {
  std::optional<platform::FileIdentity> vault_file;
  std::optional<platform::FileIdentity> agent_key_file;
  std::optional<platform::FileIdentity> sealed_values_file;
  std::optional<std::string> agent_key_text;  // the agent key file as read (no secret in it)

  // Three identities (one stat each) and the agent key file's text.
  static FilesSeen now(const std::string& vault_path);
};

// The agent key file's text, or nothing when it cannot be read.
std::optional<std::string> read_agent_key_text(const std::string& vault_path);

}  // namespace kestrune::pipeline
