// Environment variables: the only place that reads the process environment.
#pragma once
#include <optional>
#include <string>

namespace kestrune::platform {

// The variable's value, or nothing when it is unset or its value is not valid UTF-8
// (such a value counts as not set everywhere in the system).
std::optional<std::string> env_var(const char* name);

}  // namespace kestrune::platform
