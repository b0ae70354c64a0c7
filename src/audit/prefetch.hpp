// Work on the audit log that can be done before it is needed, off the path between a request and
// its response: opening the current log, and deriving the key for the next write.
#pragma once
#include <string>

namespace kestrune::audit {

enum class Prefetch {
  kOneAfterAnother,  // one derivation at a time (a long-running server: bounded memory)
  kAtOnce,           // both at the same time, on separate cores (a one-shot command)
};

// Starts the work in the background and returns at once. Opening happens only when the file's
// bytes are not the ones this process remembers; a key is derived only when none is prepared.
void prefetch_audit(const std::string& vault_path, Prefetch how);

// Waits until background work has ended; call before the process exits.
void settle_audit_prefetch();

}  // namespace kestrune::audit
