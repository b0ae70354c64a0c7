#include "platform/random.hpp"

namespace kestrune::platform::detail {

// libsodium's own source on Linux is already the system's (getrandom, else /dev/urandom).
void install_system_random() {}

}  // namespace kestrune::platform::detail
