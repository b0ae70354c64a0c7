// The operating system's random source (through libsodium), for every salt, key and nonce.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrune::platform {

// Fills `out` with random bytes. libsodium aborts the process if the system source fails,
// which is the safe answer: no other source is ever used.
void random_bytes(std::span<std::uint8_t> out);

// Initialises libsodium once; safe to call from any thread, any number of times.
void ensure_sodium();

namespace detail {
// Points libsodium at the system's generator; each platform has its own. Called once, before
// sodium_init.
void install_system_random();
}  // namespace detail

}  // namespace kestrune::platform
