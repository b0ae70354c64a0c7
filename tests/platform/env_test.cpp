#include "platform/env.hpp"

#include <gtest/gtest.h>

#include "test_os.hpp"

namespace kestrune::platform {
namespace {

constexpr const char* kName = "KESTRUNE_FOUNDATION_TEST_VARIABLE";

using testing::set_env;

class EnvVar : public ::testing::Test {
 protected:
  void TearDown() override { set_env(kName, std::nullopt); }
};

TEST_F(EnvVar, UnsetVariableIsNothing) {
  set_env(kName, std::nullopt);
  EXPECT_EQ(env_var(kName), std::nullopt);
}

TEST_F(EnvVar, EmptyValueIsSet) {
  set_env(kName, "");
  EXPECT_EQ(env_var(kName), std::optional<std::string>(""));
}

TEST_F(EnvVar, ValueIsReturnedByteForByte) {
  set_env(kName, " p\xC3\xA4ss word\t");
  EXPECT_EQ(env_var(kName), std::optional<std::string>(" p\xC3\xA4ss word\t"));
}

TEST_F(EnvVar, ValueThatIsNotUtf8CountsAsUnset) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows environment values are UTF-16: bytes that are not UTF-8 cannot be set";
#endif
  for (const char* value : {"\xFF", "abc\xC3"}) {
    set_env(kName, value);
    EXPECT_EQ(env_var(kName), std::nullopt) << value;
  }
}

// On Linux the bytes of an encoded surrogate; on Windows the lone UTF-16 unit itself.
TEST_F(EnvVar, ValueWithASurrogateCountsAsUnset) {
  for (const char* value : {"\xED\xA0\x80", "key-\xED\xBF\xBF", "\xED\xB0\x80\xED\xA0\x80"}) {
    set_env(kName, value);
    EXPECT_EQ(env_var(kName), std::nullopt) << value;
  }
}

// Text outside the ANSI code page: the C runtime's narrow environment would show "?" for it.
TEST_F(EnvVar, ValueOutsideAnyCodePageArrivesWhole) {
  const std::string value = "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C \xE2\x82\xAC \xF0\x9F\x98\x80";
  set_env(kName, value);
  EXPECT_EQ(env_var(kName), value);
}

}  // namespace
}  // namespace kestrune::platform
