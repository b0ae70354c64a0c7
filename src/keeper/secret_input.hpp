// Where the owner's secrets come from: the master password (KESTRUNE_PASSWORD, else asked at the
// terminal), an item's value (asked twice at the terminal, else all of standard input) and a new
// master password (asked twice at the terminal, else the first line of standard input). Never the
// agent key to open the vault: agents must not be able to change it. An agent key is read only to
// be put into the credential store (agent-key --store).
//
// The terminal is standard input when that is one, else the process's own terminal (/dev/tty,
// the console): with a value coming through a pipe the password is still asked there. A line read
// from standard input loses its line end whole, CR and LF alike, as a line typed at a terminal does.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "vault/secret_bytes.hpp"

namespace kestrune::keeper {

inline constexpr std::string_view kNoPasswordText =
    "KESTRUNE_PASSWORD is not set and there is no terminal to ask for the master password";

struct GivenPassword {
  vault::SecretText text;
  bool typed = false;  // asked at the terminal (and so worth asking again when wrong)
};

// The master password of an existing vault: KESTRUNE_PASSWORD, or asked once at the terminal with
// `prompt`; kNoPasswordText when there is neither.
std::expected<GivenPassword, std::string> master_password(std::string_view prompt);

// The master password of a new vault: KESTRUNE_PASSWORD, or asked twice at the terminal. Never empty.
std::expected<vault::SecretText, std::string> new_master_password();

// The replacement master password for passwd: asked twice when standard input is a terminal, or
// the first line of standard input without its line end. Never empty.
std::expected<vault::SecretText, std::string> replacement_password();

// An agent key to store: KESTRUNE_AGENT_KEY when set and not empty, else asked once when standard
// input is a terminal, else the first line of standard input without its line end. The line agent-key
// --print shows, "KESTRUNE_AGENT_KEY=..." pasted whole, gives what follows the "=" (the keys
// kestrune-vault makes hold no "="). Never empty.
std::expected<vault::SecretText, std::string> agent_key_input();

// An item's value: asked twice when standard input is a terminal, or the whole of standard input
// with one final line end (LF or CR LF) removed.
std::expected<vault::SecretText, std::string> item_value();

// All of standard input, as it is.
std::expected<vault::SecretText, std::string> standard_input_text();

// `text` without one final line end: "\r\n" or "\n".
void drop_line_end(vault::SecretText& text);

}  // namespace kestrune::keeper
