#include "platform/random.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <ntsecapi.h>
#include <sodium.h>

#include <cstdlib>

namespace kestrune::platform::detail {
namespace {

// The system-preferred generator, with the older RtlGenRandom (SystemFunction036) as the fallback
// for systems where it fails. When both fail nothing may be sealed: the process stops.
void system_random(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ULONG chunk = static_cast<ULONG>(size < 0x40000000 ? size : 0x40000000);
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)) &&
        !::SystemFunction036(bytes, chunk)) {
      std::abort();
    }
    bytes += chunk;
    size -= chunk;
  }
}

const char* implementation_name() { return "bcrypt-system-preferred"; }

std::uint32_t random_word() {
  std::uint32_t word;
  system_random(&word, sizeof word);
  return word;
}

void stir() {}

int close_source() { return 0; }

randombytes_implementation system_implementation = {
    .implementation_name = implementation_name,
    .random = random_word,
    .stir = stir,
    .uniform = nullptr,  // libsodium derives it from `random`
    .buf = system_random,
    .close = close_source,
};

}  // namespace

void install_system_random() { randombytes_set_implementation(&system_implementation); }

}  // namespace kestrune::platform::detail
