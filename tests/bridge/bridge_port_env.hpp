// Points the bridge at a port for the length of one test and restores the variable afterwards.
#pragma once
#include <cstdlib>
#include <optional>
#include <string>

namespace kestrune::testing {

class BridgePortEnv {
 public:
  explicit BridgePortEnv(const std::optional<std::string>& value) {
    if (const char* old = std::getenv(kName)) saved_ = old;
    set(value);
  }
  BridgePortEnv(const BridgePortEnv&) = delete;
  BridgePortEnv& operator=(const BridgePortEnv&) = delete;
  ~BridgePortEnv() { set(saved_); }

 private:
  static constexpr const char* kName = "KESTRUNE_BRIDGE_PORT";
  static void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(kName, value->c_str(), 1);
    } else {
      ::unsetenv(kName);
    }
  }
  std::optional<std::string> saved_;
};

}  // namespace kestrune::testing
