// The audit log opened on another core once the vault is open, so that a request that comes later
// finds its key ready. With the key kept beside the vault (saved_key.hpp) that costs next to
// nothing; without it (the first process on a new log, a copy not usable) the log's key is
// derived there. Never side by side with the vault's derivation: two Argon2id runs at once double
// the memory (64 MiB each) and, on a busy machine, slow the vault's opening, which every start
// waits for; and a start that fails to open the vault derives nothing. After that a process holds
// the key (log_keys.hpp) and nothing is left to do ahead of time.
#pragma once
#include <string>

namespace kestrune::audit {

// Starts opening the log in the background (deriving the key of its salt, or of the salt of a new
// log when there is none) and returns at once. A read or write that needs that key meanwhile
// waits for this derivation instead of running its own.
void prefetch_audit(const std::string& vault_path);

// Waits until the background work has ended. It also happens by itself at exit.
void settle_audit_prefetch();

}  // namespace kestrune::audit
