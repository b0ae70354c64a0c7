// The four policy store files beside the vault, each read from the same input: the configuration
// (with the problem text the human sees), grants, denials and pending requests.
#include "fuzz_support.hpp"
#include "policy/config.hpp"
#include "policy/denials.hpp"
#include "policy/grants.hpp"
#include "policy/pending.hpp"
#include "policy/store.hpp"

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzing::text_of(data, size);
  const std::string& vault_path = fuzzing::vault_path();
  for (const policy::StoreFile* store :
       {&policy::kConfigStore, &policy::kGrantsStore, &policy::kDenialsStore, &policy::kPendingStore}) {
    fuzzing::put_file(policy::store_path(vault_path, *store), text);
  }

  if (const auto config = policy::read_config_file(vault_path); config) {
    (void)policy::config_text(*config);
  } else {
    (void)policy::invalid_config_text(config.error());
  }
  const auto grants = policy::load_grants(vault_path);
  (void)policy::count_live_leases(grants, "db", 1000);
  (void)policy::has_live_grant(grants, "db", "agent", 1000);
  (void)policy::remaining_cooldown(policy::load_denials(vault_path), "db", "agent", 1000);
  (void)policy::load_pending(vault_path);
  return 0;
}
