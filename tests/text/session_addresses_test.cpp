#include "text/session_addresses.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune::text {
namespace {

TEST(BusAddress, TheUnixSocketsOfEveryEntryWithTheirEscapesUndone) {
  const struct {
    std::string address;
    std::vector<std::pair<std::string, bool>> sockets;
  } cases[] = {
      {"unix:path=/run/user/1000/bus", {{"/run/user/1000/bus", false}}},
      {"unix:abstract=/tmp/dbus-AbC,guid=0123", {{"/tmp/dbus-AbC", true}}},
      {"unix:guid=0123,path=/a%20b/bus", {{"/a b/bus", false}}},
      {"tcp:host=localhost,port=1;unix:path=/x;unix:abstract=y", {{"/x", false}, {"y", true}}},
      {"unix:tmpdir=/tmp", {}},
      {"unix:path=/bad%2", {}},
      {"unix:path=/bad%zz", {}},
      {"unix:path=", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, bool>> found;
    for (const BusSocket& socket : unix_sockets_of_bus_address(c.address))
      found.emplace_back(socket.path, socket.abstract);
    EXPECT_EQ(found, c.sockets) << c.address;
  }
}

TEST(X11Display, OnlyDisplaysOfThisMachineWithTheirNumberAndTransport) {
  const struct {
    std::string display;
    bool local;
    unsigned number;
    bool tcp;
  } cases[] = {
      {":0", true, 0, false},
      {":12.1", true, 12, false},
      {"unix:3", true, 3, false},
      {"host/unix:4", true, 4, false},
      {"localhost:10.0", true, 10, true},
      {"127.0.0.1:2", true, 2, true},
      {"remote.example:0", false, 0, false},
      {":", false, 0, false},
      {"", false, 0, false},
      {":x", false, 0, false},
  };
  for (const auto& c : cases) {
    const auto found = local_x11_display(c.display);
    ASSERT_EQ(found.has_value(), c.local) << c.display;
    if (!found) continue;
    EXPECT_EQ(found->number, c.number) << c.display;
    EXPECT_EQ(found->tcp, c.tcp) << c.display;
  }
}

}  // namespace
}  // namespace kestrune::text
