// The vault file as the server opens it: parsed by position and as JSON alike, read from its file,
// unlocked with the password (the fuzz build's cheap derivation), its items decrypted into the
// index and each looked up.
#include <cstdlib>

#include "fuzz_support.hpp"
#include "json/record.hpp"
#include "vault/item_index.hpp"
#include "vault/records.hpp"
#include "vault/unlock.hpp"

using namespace kestrune;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv(std::string(vault::kPasswordVariable).c_str(), std::string(fuzzing::kPassword).c_str(), 1);
  unsetenv(std::string(vault::kAgentKeyVariable).c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Read by position where its strings are plain, else as JSON: either way the same vault or error.
  const std::string_view text = fuzzing::text_of(data, size);
  const auto read = vault::parse_vault(text);
  const auto as_json = json::read_document<vault::Vault>(text, vault::read_vault);
  if (read.has_value() != as_json.has_value() || (read && *read != *as_json) ||
      (!read && read.error() != as_json.error()))
    fuzzing::fail("the vault read by position differs from the JSON reader's");
  fuzzing::put_file(fuzzing::vault_path(), text);
  auto unlocked = vault::open_vault(fuzzing::vault_path());
  if (!unlocked) return 0;
  const vault::ItemIndex index = vault::ItemIndex::build(*unlocked);
  for (const vault::ItemSummary& summary : index.summaries()) {
    const auto found = index.find(*unlocked, summary.title);
    if (!found || found->title != summary.title) fuzzing::fail("an indexed title is not found");
  }
  return 0;
}
