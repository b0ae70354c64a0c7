// The desktop application's stand-in (kestrune-desktop-standin) run for one test: started on a
// free port with the given flags, killed when the object goes away.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "run_binary.hpp"

namespace kestrune::testing {

// Path of the built stand-in.
std::string standin_path();

class DesktopStandin {
 public:
  // Starts the stand-in with `--port 0` and `flags` (see tools/desktop_standin.cpp for them) and
  // waits for its "listening on {port}" line. Throws if it does not come.
  explicit DesktopStandin(const std::vector<std::string>& flags = {});
  // The same, run as the user `uid` (with setpriv; only root can do that), as another local user
  // of the computer would run a listener.
  DesktopStandin(const std::vector<std::string>& flags, unsigned uid);
  DesktopStandin(const DesktopStandin&) = delete;
  DesktopStandin& operator=(const DesktopStandin&) = delete;
  ~DesktopStandin();

  std::uint16_t port() const { return port_; }
  // The port as the value for KESTRUNE_BRIDGE_PORT.
  std::string port_text() const { return std::to_string(port_); }
  // Kills the stand-in now; the port is then free (nothing listens on it).
  void stop();

 private:
  std::unique_ptr<RunningProcess> process_;
  std::uint16_t port_ = 0;
};

}  // namespace kestrune::testing
