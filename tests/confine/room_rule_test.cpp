// The room's rule on its own: what bwrap is asked for, in which order, which folders may be written
// from the room, and the environment the room starts with. The end-to-end tests
// (tests/e2e/confine_test.cpp) hold the same rule from inside a real room.
#include "confine/room_rule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace kestrune::confine {
namespace {

RoomFacts facts() {
  RoomFacts f;
  f.current_folder = "/home/me/work/project";
  f.shares = {"/home/me/.claude", "/home/me/.cache/agent"};
  f.homes = {"/home/me"};
  f.uid = 1000;
  f.runtime_dir = "/run/user/1000";
  f.vault_folder = "/home/me/secrets";
  f.broker_socket = "/run/user/1000/kestrune-confine-abc/broker.sock";
  return f;
}

// Where `option` with its first argument `path` stands in `options`, or -1.
long position_of(const std::vector<std::string>& options, const std::string& option, const std::string& path) {
  for (std::size_t i = 0; i + 1 < options.size(); ++i) {
    if (options[i] == option && options[i + 1] == path) return static_cast<long>(i);
  }
  return -1;
}

TEST(RoomOptions, NamespacesSessionAndCapabilitiesComeFirstAndTheFileSystemIsReadOnly) {
  const auto options = room_options(facts(), [](const std::string&) { return true; });
  const std::vector<std::string> start(options.begin(), options.begin() + 14);
  EXPECT_EQ(start,
            (std::vector<std::string>{"--unshare-all", "--die-with-parent", "--new-session", "--cap-drop", "ALL",
                                      "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp"}));
  EXPECT_EQ(std::count(options.begin(), options.end(), "--share-net"), 0) << "the room keeps a network of its own";
  const std::vector<std::string> end(options.end() - 5, options.end());
  EXPECT_EQ(end, (std::vector<std::string>{"--ro-bind", facts().broker_socket, std::string(kBrokerSocketInside),
                                           "--chdir", facts().current_folder}));
}

TEST(RoomOptions, EveryHiddenPathIsHiddenAfterTheWritableFoldersSoItIsHiddenInsideThemToo) {
  RoomFacts f = facts();
  f.xauthority = "/home/me/work/project/.Xauthority-local";
  const auto options = room_options(f, [](const std::string&) { return true; });
  long last_bind = -1;
  for (const std::string& writable : {f.current_folder, f.shares[0], f.shares[1]}) {
    const long at = position_of(options, "--bind", writable);
    ASSERT_GE(at, 0) << writable;
    EXPECT_EQ(options[at + 2], writable) << "bound where it is";
    last_bind = std::max(last_bind, at);
  }
  const std::vector<std::string> hidden = {"/home/me/secrets",
                                           "/home/me/.config/kestrune",
                                           "/home/me/.local/share/keyrings",
                                           "/run/user/1000",
                                           "/tmp/.X11-unix",
                                           "/tmp/.ICE-unix"};
  for (const std::string& folder : hidden) {
    const long at = position_of(options, "--tmpfs", folder);
    ASSERT_GT(at, last_bind) << folder;
    EXPECT_EQ(options[at + 2], "--remount-ro") << folder << " is shown empty and read-only";
    EXPECT_EQ(options[at + 3], folder);
  }
  for (const std::string& file : {std::string("/home/me/.Xauthority"), f.xauthority}) {
    const long at = position_of(options, "--ro-bind", "/dev/null");
    ASSERT_GT(at, last_bind);
    EXPECT_NE(std::find(options.begin() + at, options.end(), file), options.end()) << file;
  }
}

TEST(RoomOptions, OnlyPathsThatExistAreHidden) {
  const std::set<std::string> existing = {"/home/me/secrets", "/run/user/1000"};
  const auto options = room_options(facts(), [&](const std::string& path) { return existing.contains(path); });
  EXPECT_GE(position_of(options, "--tmpfs", "/home/me/secrets"), 0);
  EXPECT_GE(position_of(options, "--tmpfs", "/run/user/1000"), 0);
  EXPECT_EQ(position_of(options, "--tmpfs", "/home/me/.config/kestrune"), -1);
  EXPECT_EQ(position_of(options, "--ro-bind", "/dev/null"), -1);
}

TEST(WritableFolders, NoneMayHoldWhatRunsAsYouNorLieInAHiddenFolder) {
  RoomFacts f = facts();
  f.homes = {"/home/me", "/srv/other-home"};  // the account's home, and HOME
  const struct {
    std::string folder;
    bool refused;
    std::string named;  // in the refusal
  } cases[] = {
      {"/home/me/work/project", false, ""},
      {"/home/me/.claude", false, ""},
      {"/home/me/.config/agent", false, ""},
      {"/home/me", true, "/home/me/.profile"},
      {"/", true, "/home/me/.profile"},
      {"/home", true, "/home/me/.profile"},
      {"/srv/other-home", true, "/srv/other-home/.profile"},
      {"/home/me/.config", true, "/home/me/.config/systemd"},
      {"/home/me/.local", true, "/home/me/.local/bin"},
      {"/home/me/bin", true, "/home/me/bin"},
      {"/home/me/secrets", true, "lies in /home/me/secrets"},
      {"/home/me/secrets/sub", true, "lies in /home/me/secrets"},
      {"/home/me/secretsandmore", false, ""},
      {"/run/user/1000/doc", true, "lies in /run/user/1000"},
  };
  for (const auto& c : cases) {
    const auto problem = writable_folder_problem("--share", c.folder, f);
    EXPECT_EQ(problem.has_value(), c.refused) << c.folder;
    if (problem) {
      EXPECT_TRUE(problem->starts_with("--share " + c.folder + " ")) << *problem;
      EXPECT_NE(problem->find(c.named), std::string::npos) << *problem;
    }
  }
}

TEST(RoomEnvironment, TheDesktopTheKeysAndThePinentryStayOutsideAndTheBrokerIsNamed) {
  platform::Environment own;
  for (const char* entry :
       {"PATH=/usr/bin", "HOME=/home/me", "DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "XDG_RUNTIME_DIR=/run/user/1000",
        "XAUTHORITY=/home/me/.Xauthority", "KESTRUNE_PASSWORD=pw", "KESTRUNE_AGENT_KEY=key",
        "KESTRUNE_PINENTRY=/tmp/evil", "KESTRUNE_AGENT_ALLOW=db", "KESTRUNE_AGENT_NAME=chosen-by-agent",
        "KESTRUNE_BROKER=/elsewhere", "KESTRUNE_VAULT=/home/me/secrets/vault.json", "LANG=C.UTF-8"}) {
    own.emplace_back(entry);
  }
  std::vector<std::string> room;
  for (const auto& entry : room_environment(own, "claude")) room.emplace_back(entry.data(), entry.size());
  EXPECT_EQ(room, (std::vector<std::string>{
                      "PATH=/usr/bin", "HOME=/home/me", "KESTRUNE_VAULT=/home/me/secrets/vault.json", "LANG=C.UTF-8",
                      "KESTRUNE_BROKER=" + std::string(kBrokerSocketInside), "KESTRUNE_AGENT_NAME=claude"}));
}

}  // namespace
}  // namespace kestrune::confine
