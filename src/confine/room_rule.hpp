// What the agent's room shows: the rule, written once, of which paths it may read, which it may
// write and which it must not see, and of the environment it starts with. Starting it is the
// platform's (platform/room.hpp); this only says what to ask bwrap for.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child.hpp"
#include "platform/room.hpp"

namespace kestrune::confine {

// Where the broker's socket is inside the room (KESTRUNE_BROKER): in the room's own /tmp.
inline constexpr std::string_view kBrokerSocketInside = "/tmp/kestrune-broker.sock";

// The facts the rule works on, every path absolute and resolved.
struct RoomFacts {
  std::string current_folder;
  std::vector<std::string> shares;  // --share, in order
  // The account's home folder and HOME, where they differ (the approver's unit reads the one, the
  // agent's programs the other).
  std::vector<std::string> homes;
  unsigned uid = 0;
  std::string runtime_dir;  // XDG_RUNTIME_DIR, when it is set
  std::string vault_folder;
  std::string xauthority;     // the X11 cookie file XAUTHORITY names, if it is set
  std::string broker_socket;  // the broker's socket, outside
};

// The account's home folder, and HOME when it names another (absolute) folder.
std::vector<std::string> homes_of(const platform::Account& account);

// The paths the room must not see, as folders shown empty and read-only: the vault's folder, the
// program's configuration (the approver's approver.env), the keyrings, the runtime folder (session
// bus, Wayland, the user manager, the keyring's control socket) and the X11 and ICE sockets.
std::vector<std::string> hidden_folders(const RoomFacts& facts);
// Single files the room must not read (the X11 cookie), shown as empty.
std::vector<std::string> hidden_files(const RoomFacts& facts);
// Where a program written by the agent would later run as the person, outside the room: the
// shell's startup files (in the home folder), ~/.local/bin and ~/bin, the user manager's units,
// autostart entries, environment.d. No writable folder of the room may hold one of them.
std::vector<std::string> run_as_you_paths(const std::vector<std::string>& homes);

// Why `folder` cannot be the room's current folder or a --share (`what` names it in the text):
// it is or holds a path where what the agent writes would run as the person, or it lies in a
// folder the room hides. Nothing when it may be written from the room.
std::optional<std::string> writable_folder_problem(std::string_view what, const std::string& folder,
                                                   const RoomFacts& facts);

// bwrap's options for the room, in the order bwrap applies them: its own namespaces (process, IPC,
// UTS, network, user, cgroup), a new session, no capabilities, the end of the room with its
// broker; the whole file system read-only, a private /tmp, the current folder and the shares
// writable, then every hidden path (those that exist) hidden again over them, the broker's socket
// at kBrokerSocketInside, and the current folder to start in.
std::vector<std::string> room_options(const RoomFacts& facts, const std::function<bool(const std::string&)>& exists);

// The variables the room never gets: what reaches the person's desktop and session bus, and what
// opens the vault or chooses the approver's pinentry.
inline constexpr std::string_view kWithheldInRoom[] = {
    "DISPLAY",           "WAYLAND_DISPLAY",    "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",      "XAUTHORITY",
    "KESTRUNE_PASSWORD", "KESTRUNE_AGENT_KEY", "KESTRUNE_PINENTRY",        "KESTRUNE_AGENT_ALLOW",
};

// The room's environment: `own` without the withheld variables (nor KESTRUNE_BROKER and
// KESTRUNE_AGENT_NAME), then KESTRUNE_BROKER naming the socket inside and KESTRUNE_AGENT_NAME the
// session's agent.
platform::Environment room_environment(const platform::Environment& own, std::string_view agent);

}  // namespace kestrune::confine
