// A credential store of the test's own, so that storing an agent key touches nothing of the
// person running the tests: on Linux a private session bus (dbus-run-session) with gnome-keyring's
// Secret Service, unlocked with a password the test gives on standard input, its keyrings in a
// temporary home; on Windows (wine) Credential Manager itself, whose entries are named by the
// tests' temporary vault paths and forgotten by the tests.
//
//   PrivateCredentialStore store;
//   if (auto why = store.unavailable()) GTEST_SKIP() << *why;
//   box.env().merge(store.environment());   // the binaries find the store
//   auto scoped = store.use_here();         // this process finds it too
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run_binary.hpp"
#include "temp_dir.hpp"
#include "test_os.hpp"

namespace kestrune::testing {

class PrivateCredentialStore {
 public:
  // kLocked: the keyring exists (made with its password in a session before) but this session's
  // daemon was started without it, as after a login that did not unlock it.
  enum class Keyring { kUnlocked, kLocked };
  explicit PrivateCredentialStore(Keyring keyring = Keyring::kUnlocked);
  ~PrivateCredentialStore();

  // Why the store could not be started (dbus-run-session or gnome-keyring-daemon missing), or nothing.
  const std::optional<std::string>& unavailable() const { return unavailable_; }
  // What a binary's environment needs to reach the store (empty on Windows).
  Environment environment() const;
  // Points this process at the store while the result lives.
  std::vector<std::unique_ptr<ScopedEnv>> use_here() const;

 private:
  Environment session_environment(const std::string& session) const;

  TempDir home_;
  std::unique_ptr<RunningProcess> session_;
  std::string bus_address_;
  std::optional<std::string> unavailable_;
};

}  // namespace kestrune::testing
