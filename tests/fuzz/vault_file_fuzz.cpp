// The vault file as the server opens it: read from its file, parsed, unlocked with the password
// (the fuzz build's cheap derivation), its items decrypted into the index and one looked up.
#include <cstdlib>

#include "fuzz_support.hpp"
#include "vault/item_index.hpp"
#include "vault/unlock.hpp"

using namespace kestrune;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv(std::string(vault::kPasswordVariable).c_str(), std::string(fuzzing::kPassword).c_str(), 1);
  unsetenv(std::string(vault::kAgentKeyVariable).c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::put_file(fuzzing::vault_path(), fuzzing::text_of(data, size));
  auto unlocked = vault::open_vault(fuzzing::vault_path());
  if (!unlocked) return 0;
  const vault::ItemIndex index = vault::ItemIndex::build(*unlocked);
  for (const vault::ItemSummary& summary : index.summaries()) {
    const auto found = index.find(*unlocked, summary.title);
    if (!found || found->title != summary.title) fuzzing::fail("an indexed title is not found");
  }
  return 0;
}
