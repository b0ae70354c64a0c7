/*
 * Moves a room by taking over its process ids and descriptors and leaving -1 behind, so one object
 * alone holds them.
 */
#include "platform/room.hpp"

#include <utility>

namespace kestrune::platform {

Room::Room(Room&& other) noexcept
    : bwrap_(std::exchange(other.bwrap_, -1)),
      bwrap_handle_(std::exchange(other.bwrap_handle_, -1)),
      pasta_(std::exchange(other.pasta_, -1)),
      signals_(std::exchange(other.signals_, -1)),
      listening_(other.listening_),
      status_(other.status_) {}

}  // namespace kestrune::platform
