#include "credential_store_fixture.hpp"

#include <filesystem>

namespace kestrune::testing {
namespace {

constexpr const char* kKeyringPassword = "test-keyring-password";
constexpr const char* kSessionProgram = "/usr/bin/dbus-run-session";

}  // namespace

// The daemons' own: the temporary home, and a runtime folder of each session's own, never the test
// user's (gnome-keyring keeps its control socket there, and a daemon started later that finds an
// earlier one's takes that one over, with its bus).
Environment PrivateCredentialStore::session_environment(const std::string& session) const {
  const std::string runtime = home_.file("runtime-" + session);
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  return {{"HOME", home_.path()}, {"XDG_RUNTIME_DIR", runtime}};
}

PrivateCredentialStore::PrivateCredentialStore(Keyring keyring) {
#ifndef _WIN32
  if (!std::filesystem::exists(kSessionProgram) || !std::filesystem::exists("/usr/bin/gnome-keyring-daemon")) {
    unavailable_ = "dbus-run-session and gnome-keyring-daemon are needed (Debian's dbus and gnome-keyring)";
    return;
  }
  // A first session that unlocks the keyring makes it, with its password, and ends.
  const std::string unlock = "printf %s \"$password\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null";
  if (keyring == Keyring::kLocked) {
    RunOptions first;
    first.args = {"--", "sh", "-c", "read -r password; " + unlock};
    first.env = session_environment("first");
    first.stdin_text = std::string(kKeyringPassword) + "\n";
    if (const RunResult made = run_binary(first, kSessionProgram); made.status != 0) {
      unavailable_ = "the private keyring could not be made: " + made.err;
      return;
    }
  }
  // The session lives while `cat` waits on the test's input: closing it ends the bus, and the
  // keyring daemon with it. The first line of input is the keyring's password.
  const std::string start =
      keyring == Keyring::kLocked ? "gnome-keyring-daemon --start --components=secrets >/dev/null" : unlock;
  RunOptions options;
  options.args = {"--", "sh", "-c",
                  "read -r password; " + start + " && echo \"$DBUS_SESSION_BUS_ADDRESS\" && exec cat >/dev/null"};
  options.env = session_environment("kept");
  session_ = std::make_unique<RunningProcess>(options, kSessionProgram);
  session_->send_line(kKeyringPassword);
  const auto address = session_->read_line(std::chrono::seconds(30));
  if (!address || address->empty()) {
    unavailable_ = "the private Secret Service did not start: " + session_->finish().err;
    session_.reset();
    return;
  }
  bus_address_ = *address;
#endif
}

PrivateCredentialStore::~PrivateCredentialStore() {
  if (session_) (void)session_->finish();
}

Environment PrivateCredentialStore::environment() const {
  if (bus_address_.empty()) return {};
  return {{"DBUS_SESSION_BUS_ADDRESS", bus_address_}};
}

std::vector<std::unique_ptr<ScopedEnv>> PrivateCredentialStore::use_here() const {
  std::vector<std::unique_ptr<ScopedEnv>> scoped;
  for (const auto& [name, value] : environment()) scoped.push_back(std::make_unique<ScopedEnv>(name, value));
  return scoped;
}

}  // namespace kestrune::testing
