// The few operating-system services the tests need themselves, one interface for both platforms:
// the process environment, this executable's path, file permission checks.
#pragma once
#include <optional>
#include <string>

namespace kestrune::testing {

// Sets (or, with nothing, removes) an environment variable of this process. On Windows through the
// wide API, which the program reads, since the C runtime's _putenv_s cannot set empty or UTF-8
// values.
void set_env(const std::string& name, const std::optional<std::string>& value);

// The variable's value in this process, or nothing when unset (not valid UTF-8/UTF-16: nothing).
std::optional<std::string> get_env(const std::string& name);

// Sets or unsets one environment variable for the length of a test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

#ifdef _WIN32
// The UTF-16 form of a test's text: UTF-8, where the three-byte form of a surrogate
// ("\xED\xA0\x80") stands for that lone UTF-16 unit, so tests can hand Windows text that is not
// valid Unicode. Other ill-formed bytes become U+FFFD: they have no UTF-16 form.
std::wstring wide_test_text(const std::string& text);
#endif

// The full path of the running test executable.
std::string own_executable_path();

// Why the file is not readable and writable by its owner alone, or nothing when it is: on Linux
// its mode is not 0600; on Windows its access list is inherited or grants anyone but this user.
std::optional<std::string> not_owner_only(const std::string& path);

}  // namespace kestrune::testing
