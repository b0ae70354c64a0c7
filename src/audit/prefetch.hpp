// The audit log opened on another core while this process derives the vault's key. With the key
// kept beside the vault (saved_key.hpp) that costs next to nothing; without it (the first process
// on a new log, a copy not usable) the log's key is derived there, so that a server's first answer
// and the console's "get" wait for two derivations side by side, not one after the other. After
// that a process holds the key (log_keys.hpp) and nothing is left to do ahead of time.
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
