// The audit log's keys that this process has derived, one per (key material, salt), kept in
// locked memory for the rest of the run: a log's key is derived once per process however often
// the log is read and rewritten, since its writers keep its salt. And the derivations that run on
// another thread before they are needed.
#pragma once
#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vault/blob.hpp"
#include "vault/error.hpp"
#include "vault/kdf.hpp"

namespace kestrune::audit {

using LogSalt = std::array<std::uint8_t, vault::kSaltSize>;
// Shared, so a reader may use it while another thread adds keys; wiped when the last user lets go.
using LogKey = std::shared_ptr<const vault::PreparedBlobKey>;

// The key of (material, salt): the one held, or else derived here. A derivation of the same key
// already running on another thread is waited for, not repeated. A failed derivation is not kept.
std::expected<LogKey, vault::VaultError> derive_log_key(const std::string& material, const LogSalt& salt);

// The key of (material, salt) when this process holds it already; never derives and never waits
// (a derivation still running counts as not held).
LogKey held_log_key(const std::string& material, const LogSalt& salt);

// Holds `key`, got without deriving (the copy kept beside the vault), as the key of (material,
// its salt) from now on, unless one is held or under way already; never waits. Returns the key.
LogKey hold_log_key(const std::string& material, vault::PreparedBlobKey key);

// The salt this process gives a log it starts under `material`: chosen once, so that however many
// logs it starts (a missing one, one after another was moved aside) one key serves them all. The
// first call takes `preferred` when given (the kept key's salt), else draws one.
LogSalt new_log_salt(const std::string& material, const std::optional<LogSalt>& preferred = std::nullopt);

// Lets go of every key held (wiped as their last user lets go) and every salt chosen, as if the
// process had just started, once the background work has ended. Runs by itself at exit; the
// tests call it to play several processes in one.
void forget_held_log_keys();

// How many keys this process has derived so far: what the tests and the benchmark count.
std::uint64_t log_key_derivations();

// Runs `work` on a thread of its own and returns at once.
void run_in_background(std::function<void()> work);

// Waits until every piece of background work has ended. Runs by itself when the process exits,
// before every held key is wiped.
void settle_background_work();

}  // namespace kestrune::audit
