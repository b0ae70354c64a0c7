#include "audit/prefetch.hpp"

#include "audit/log_keys.hpp"
#include "audit/sealed_log.hpp"

namespace kestrune::audit {

void prefetch_audit(const std::string& vault_path) {
  // Worked out here, not on the other thread, which must not read the environment.
  run_in_background([place = log_place(vault_path)] {
    const SealedLog log = read_sealed_log(place, KeyUse::kDeriveAsNeeded);
    if (log.state != SealedLog::State::kOpened) {
      (void)present_log_key(place, new_log_salt(place), KeyUse::kDeriveAsNeeded);
    } else if (log.sealed_elsewhere) {
      (void)present_log_key(place, log.salt, KeyUse::kDeriveAsNeeded);  // what the next write seals under
    }
  });
}

void settle_audit_prefetch() { settle_background_work(); }

}  // namespace kestrune::audit
