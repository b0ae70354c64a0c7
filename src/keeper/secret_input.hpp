// Where the owner's secrets come from: the master password (KESTRUNE_PASSWORD, else asked at the
// terminal), an item's value (asked twice at the terminal, else all of standard input) and a new
// master password (asked twice at the terminal, else the first line of standard input). Never the
// agent key: agents must not be able to change the vault.
#pragma once
#include <expected>
#include <string>

#include "vault/secret_bytes.hpp"

namespace kestrune::keeper {

// The master password of an existing vault: KESTRUNE_PASSWORD, or asked once at the terminal.
std::expected<vault::SecretText, std::string> master_password();

// The master password of a new vault: KESTRUNE_PASSWORD, or asked twice at the terminal. Never empty.
std::expected<vault::SecretText, std::string> new_master_password();

// The replacement master password for passwd: asked twice at the terminal, or the first line of
// standard input (without its line feed). Never empty.
std::expected<vault::SecretText, std::string> replacement_password();

// An item's value: asked twice at the terminal, or the whole of standard input with one final line
// feed removed.
std::expected<vault::SecretText, std::string> item_value();

}  // namespace kestrune::keeper
