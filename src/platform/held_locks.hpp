// The in-process half of FilesLock, shared by both implementations: one recursive mutex for the
// whole process, so the holder may nest locks on one vault while other threads wait, and a count
// per lock so only the outermost lock takes and releases the system's lock. Used only inside
// src/platform/.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace kestrune::platform {

struct HeldLock {
  std::intptr_t native = -1;  // the system's lock object (a descriptor, a handle); -1 when none
  bool owned = false;         // the system's lock was had
  bool timed_out = false;     // another process held it for the whole wait
  int depth = 0;
};

// Locks the process mutex and counts one more holder of `key`. Returns the entry and whether this
// is the outermost holder, which must take the system's lock.
std::pair<HeldLock&, bool> enter_held_lock(const std::string& key);

// Counts one holder less; the outermost calls `release` with the entry. Unlocks the process mutex.
void leave_held_lock(const std::string& key, const std::function<void(HeldLock&)>& release);

}  // namespace kestrune::platform
