// The agent key file beside the vault, read and used to unwrap the data key with the agent key
// (the fuzz build's cheap derivation).
#include <cstdlib>

#include "fuzz_support.hpp"
#include "vault/unlock.hpp"

using namespace kestrune;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv(std::string(vault::kPasswordVariable).c_str());
  setenv(std::string(vault::kAgentKeyVariable).c_str(), std::string(fuzzing::kAgentKey).c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string key_file = fuzzing::beside_vault(vault::kAgentKeyFileName);
  fuzzing::put_file(key_file, fuzzing::text_of(data, size));
  (void)vault::unlock_with_agent_key(fuzzing::vault_path());
  return 0;
}
