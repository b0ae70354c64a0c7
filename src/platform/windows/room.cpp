// No room for an agent on Windows yet: docs/WINDOWS.md describes the plan (an AppContainer with a
// named-pipe broker). Starting one fails, with nothing started.
#include "platform/room.hpp"

#include <utility>

namespace kestrune::platform {

std::expected<Room, std::string> Room::start(RoomStart start) {
  { Environment gone = std::move(start.environment); }
  return std::unexpected(std::string(kNoRoomOnThisSystemText));
}

Room::~Room() = default;

Account own_account() { return {}; }

std::expected<std::string, std::string> make_private_folder(std::string_view) {
  return std::unexpected(std::string(kNoRoomOnThisSystemText));
}

void remove_private_folder(const std::string&) {}

RoomEvent Room::wait(LocalListener&) { return RoomEvent::kEnded; }

}  // namespace kestrune::platform
