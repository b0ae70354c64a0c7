// The same programs inside a room: kestrune-mcp as a host starts it relays to the broker outside,
// "run" asks the broker for each secret, and the person's commands, which need the vault, say
// they are not available there.
#pragma once
#include <optional>
#include <span>
#include <string>

namespace kestrune::confine {

// For a process inside a room (policy::broker_socket() names the broker): the exit status of
// what the arguments ask there, or nothing when the command runs as it does anywhere (--help,
// --version, doctor, init-test).
std::optional<int> run_inside(std::span<const std::string> args, const std::string& broker);

// Copies standard input to the broker's socket and what the broker answers to standard output,
// until the broker ends the session (it does once the input has ended and its answers are out).
// Fails with "error: cannot reach the broker at {path}: {reason}".
int relay_to_broker(const std::string& broker);

}  // namespace kestrune::confine
