#include "audit/prefetch.hpp"

#include "audit/log_keys.hpp"
#include "audit/sealed_log.hpp"

namespace kestrune::audit {

void prefetch_audit(const std::string& vault_path) {
  // Worked out here, not on the other thread, which must not read the environment.
  run_in_background([place = log_place(vault_path)] {
    if (read_sealed_log(place, KeyUse::kDeriveAsNeeded).state != SealedLog::State::kOpened) {
      (void)present_log_key(place, new_log_salt(place), KeyUse::kDeriveAsNeeded);
    }
  });
}

void settle_audit_prefetch() { settle_background_work(); }

}  // namespace kestrune::audit
