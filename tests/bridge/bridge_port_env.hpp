// Points the bridge at a port for the length of one test and restores the variable afterwards.
#pragma once
#include <optional>
#include <string>

#include "test_os.hpp"

namespace kestrune::testing {

class BridgePortEnv : public ScopedEnv {
 public:
  explicit BridgePortEnv(const std::optional<std::string>& value) : ScopedEnv("KESTRUNE_BRIDGE_PORT", value) {}
};

}  // namespace kestrune::testing
