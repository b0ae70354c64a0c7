// Starting a program in a room of its own: bubblewrap (the bwrap program) makes the namespaces and
// the mounts it is told, and pasta (of Debian's passt) gives the room's own network namespace a
// network again. Which paths the room shows, hides or lets it write is not decided here
// (confine/room_rule.hpp); this is only the starting, the waiting and the ending. Windows has no
// room yet: start fails there with kNoRoomOnThisSystemText.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child.hpp"
#include "platform/local_socket.hpp"

namespace kestrune::platform {

inline constexpr std::string_view kNoRoomOnThisSystemText =
    "confine is not available on Windows yet (docs/WINDOWS.md says what is planned)";
#ifdef _WIN32
inline constexpr bool kRoomsOnThisSystem = false;
#else
inline constexpr bool kRoomsOnThisSystem = true;
#endif

struct RoomStart {
  // bwrap's options: the namespaces, the mounts and the folder to start in.
  std::vector<std::string> options;
  std::string program;  // looked up on the room's PATH by bwrap
  std::vector<std::string> args;
  Environment environment;  // exactly the program's; wiped once given
  // True: pasta gives the room's network namespace the network this account has (outgoing
  // connections; nothing listening inside is reachable from outside). False: loopback only.
  bool network = true;
  // A folder of the caller's, owner-only, for pasta's log and readiness: removed by the caller.
  std::string work_folder;
};

enum class RoomEvent {
  kConnection,  // the listener has a connection waiting
  kEnded,       // the program (the room) ended: exit_status() tells how
};

class Room {
 public:
  // Checks that bwrap (and, with a network, pasta) is installed and that the namespaces can be
  // made (a first room that runs nothing), then starts the program and, with a network, pasta,
  // before the program's first instruction. Fails, with nothing left running, with a text that
  // names the missing package or bwrap's and pasta's own reason.
  // From this call on SIGINT, SIGTERM, SIGHUP and SIGQUIT sent to this process go to the room
  // (those from the terminal reach the room's bwrap themselves); threads started after it keep
  // them blocked.
  static std::expected<Room, std::string> start(RoomStart start);
  Room(Room&& other) noexcept;
  Room& operator=(Room&&) = delete;
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;
  // Ends what still runs: the room (SIGKILL) and pasta.
  ~Room();

  // Blocks until a connection waits on `listener` or the room has ended; the signals above are
  // passed on meanwhile.
  RoomEvent wait(LocalListener& listener);
  // Once wait() said kEnded: the program's status (128 + N for one ended by signal N).
  int exit_status() const { return status_; }

 private:
  Room() = default;
  std::intptr_t bwrap_ = -1;         // bwrap's process id
  std::intptr_t bwrap_handle_ = -1;  // a descriptor that says when it ends (pidfd)
  std::intptr_t pasta_ = -1;         // pasta's process id, with a network
  std::intptr_t signals_ = -1;       // where the passed signals arrive (signalfd)
  bool listening_ = true;            // the listener is waited on
  int status_ = -1;
};

// The account this process runs as: its user id and home folder (from the account database; empty
// when it has none).
struct Account {
  unsigned uid = 0;
  std::string home;
};
Account own_account();

// A new folder only this user may enter (0700), in the user's runtime folder ($XDG_RUNTIME_DIR)
// when there is one, else in the temporary folder, its name starting with `prefix`.
std::expected<std::string, std::string> make_private_folder(std::string_view prefix);
// Removes the files in `folder` (not in folders below it) and the folder.
void remove_private_folder(const std::string& folder);

}  // namespace kestrune::platform
