#include "platform/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrune::platform {
namespace {

constexpr const char* kName = "KESTRUNE_FOUNDATION_TEST_VARIABLE";

class EnvVar : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv(kName); }
};

TEST_F(EnvVar, UnsetVariableIsNothing) {
  ::unsetenv(kName);
  EXPECT_EQ(env_var(kName), std::nullopt);
}

TEST_F(EnvVar, EmptyValueIsSet) {
  ::setenv(kName, "", 1);
  EXPECT_EQ(env_var(kName), std::optional<std::string>(""));
}

TEST_F(EnvVar, ValueIsReturnedByteForByte) {
  ::setenv(kName, " p\xC3\xA4ss word\t", 1);
  EXPECT_EQ(env_var(kName), std::optional<std::string>(" p\xC3\xA4ss word\t"));
}

TEST_F(EnvVar, ValueThatIsNotUtf8CountsAsUnset) {
  for (const char* value : {"\xFF", "abc\xC3", "\xED\xA0\x80"}) {
    ::setenv(kName, value, 1);
    EXPECT_EQ(env_var(kName), std::nullopt) << value;
  }
}

}  // namespace
}  // namespace kestrune::platform
