#include "platform/held_locks.hpp"

#include <map>
#include <mutex>

namespace kestrune::platform {
namespace {

std::recursive_mutex& process_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::map<std::string, HeldLock>& held_locks() {
  static std::map<std::string, HeldLock> locks;
  return locks;
}

}  // namespace

std::pair<HeldLock&, bool> enter_held_lock(const std::string& key) {
  process_mutex().lock();
  HeldLock& held = held_locks()[key];
  return {held, held.depth++ == 0};
}

void leave_held_lock(const std::string& key, const std::function<void(HeldLock&)>& release) {
  auto& locks = held_locks();
  const auto it = locks.find(key);
  if (--it->second.depth == 0) {
    release(it->second);
    locks.erase(it);
  }
  process_mutex().unlock();
}

}  // namespace kestrune::platform
