// The system's credential store, which keeps a vault's agent key so that no configuration file has
// to: the Secret Service on Linux (through libsecret, loaded when first needed, so that a program
// runs where it is absent), Credential Manager on Windows. One entry per vault, named by the
// vault's absolute path (the caller makes it absolute).
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/memory.hpp"

namespace kestrune::platform {

// How the store is named to the person: "the Secret Service", "Windows Credential Manager".
std::string_view credential_store_name();

// Why no key came from the store. `text` is a sentence that names the store and what it answered:
// "the Secret Service holds no agent key for /home/ann/vault.json", "the Secret Service's default
// keyring is locked (...)", "the Secret Service could not be asked: no session bus (...)", "the
// Secret Service refused: {its text}".
struct NoStoredKey {
  enum class Kind {
    kNone,     // the store answered: it holds no key for the vault
    kNoStore,  // no store could be asked: no session bus, libsecret absent
    kLocked,   // the keyring the key would be in is locked
    kRefused,  // the store answered with an error
  };
  Kind kind;
  std::string text;
};

// The key stored for the vault.
//
// On Linux the Secret Service is asked on the session bus that DBUS_SESSION_BUS_ADDRESS names, or
// when that is unset (an agent host that passes only HOME, LOGNAME, PATH, SHELL, TERM and USER)
// where the desktop puts it: $XDG_RUNTIME_DIR/bus, or /run/user/{uid}/bus without XDG_RUNTIME_DIR,
// when it is a socket of this user's. The same holds for the two below.
std::expected<WipedText, NoStoredKey> load_stored_key(const std::string& vault_path);

// Stores `key` for the vault, replacing an entry there was. The error is a sentence as above.
std::expected<void, std::string> store_key(const std::string& vault_path, std::string_view key);

// Removes the vault's entry: true when there was one. The error is a sentence as above.
std::expected<bool, std::string> forget_stored_key(const std::string& vault_path);

}  // namespace kestrune::platform
