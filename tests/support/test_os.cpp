/*
 * Sets a variable for one scope, then restores its saved value or unsets it.
 */
#include "test_os.hpp"

namespace kestrune::testing {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), saved_(get_env(name_)) {
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, saved_); }

}  // namespace kestrune::testing
