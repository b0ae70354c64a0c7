#include "platform/memory.hpp"

#include <sodium.h>

#include <cstdlib>

#include "platform/random.hpp"

namespace kestrune::platform {

void wipe(void* data, std::size_t size) { sodium_memzero(data, size); }

void wipe_string(std::string& text) {
  wipe(text.data(), text.capacity());
  text.clear();
}

void* allocate_locked(std::size_t size) {
  ensure_sodium();
  // sodium_malloc locks the pages it can (a low RLIMIT_MEMLOCK leaves them unlocked, not missing)
  // and fills them with garbage: zero them so a new key starts as all zeros.
  void* data = sodium_malloc(size);
  if (data == nullptr) std::abort();
  wipe(data, size);
  return data;
}

void free_locked(void* data) { sodium_free(data); }

}  // namespace kestrune::platform
