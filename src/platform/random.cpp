#include "platform/random.hpp"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

namespace kestrune::platform {

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    detail::install_system_random();
    if (sodium_init() < 0) std::abort();  // no usable random source: nothing may be sealed
  });
}

void random_bytes(std::span<std::uint8_t> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

}  // namespace kestrune::platform
