#include "platform/random.hpp"

#include <sodium.h>

#include <cstdlib>

namespace kestrune::platform {

void ensure_sodium() {
  if (sodium_init() < 0) std::abort();  // no usable random source: nothing may be sealed
}

void random_bytes(std::span<std::uint8_t> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

}  // namespace kestrune::platform
