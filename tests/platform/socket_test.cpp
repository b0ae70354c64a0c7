#include "platform/socket.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
// The peers here are written with POSIX sockets, and the descriptor count reads /proc. On Windows
// the exchange is shown end to end by the bridge tests against the desktop stand-in.
TEST(LoopbackExchange, PeersNeedPosixSockets) {
  GTEST_SKIP() << "the test peers use POSIX sockets and /proc; the Windows exchange is shown by the bridge tests "
                  "against the desktop stand-in";
}
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/files.hpp"

namespace kestrune::platform {
namespace {

// A listening socket on a free loopback port, owned by the test.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port with nothing listening on it.
std::uint16_t free_port() {
  Listener listener;
  return listener.port();
}

std::string pattern(std::size_t size, char seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i % 251);
  return text;
}

std::size_t open_descriptor_count() {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

TEST(LoopbackExchange, SendsTheWholeRequestAndReadsTheReplyUntilThePeerCloses) {
  // Both directions far larger than one send or receive call moves, so partial sends and
  // repeated receives must be handled.
  const std::string request = pattern(3 << 20, 'a');
  const std::string reply = pattern(kMaxReplyBytes, 'k');  // the most a reply may be
  Listener listener;
  std::string received;
  std::thread peer([&] {
    const int client = ::accept(listener.fd(), nullptr, nullptr);
    char buffer[65536];
    while (received.size() < request.size()) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    std::string_view rest = reply;
    while (!rest.empty()) {
      const ssize_t n = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(client);
  });
  const auto result = loopback_exchange(listener.port(), request, 10000);
  peer.join();
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_TRUE(received == request) << "peer received " << received.size() << " of " << request.size() << " bytes";
  EXPECT_TRUE(*result == reply) << "client received " << result->size() << " of " << reply.size() << " bytes";
}

TEST(LoopbackExchange, AReplyLongerThanTheLimitIsATransferErrorAndIsNotReadToItsEnd) {
  Listener listener;
  std::size_t sent = 0;
  std::thread peer([&] {
    const int client = ::accept(listener.fd(), nullptr, nullptr);
    char buffer[256];
    (void)::recv(client, buffer, sizeof buffer, 0);
    const std::string chunk(65536, 'k');
    // Far more than the limit; the sends fail once the reader has gone.
    while (sent < 64 * kMaxReplyBytes) {
      const ssize_t n = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(client);
  });
  const auto result = loopback_exchange(listener.port(), "request", 10000);
  peer.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().stage, SocketError::Stage::kTransfer);
  EXPECT_EQ(result.error().text, kReplyTooLargeText);
  EXPECT_LT(sent, 64 * kMaxReplyBytes) << "the whole reply was read";
}

TEST(LoopbackExchange, NothingListeningIsAConnectFailureWithTheSystemText) {
  const auto result = loopback_exchange(free_port(), "hello", 10000);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().stage, SocketError::Stage::kConnect);
  EXPECT_EQ(result.error().text, os_error_text(ECONNREFUSED));
}

TEST(LoopbackExchange, SilentPeerEndsInATransferFailureWithTheTimeoutText) {
  // Never accepted: the kernel completes the connection and takes the request, and no reply comes.
  Listener listener;
  const auto result = loopback_exchange(listener.port(), "hello", 100);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().stage, SocketError::Stage::kTransfer);
  EXPECT_EQ(result.error().text, os_error_text(EAGAIN));
}

TEST(LoopbackExchange, TheDeadlineIsForTheWholeReplyNotForEachReceive) {
  Listener listener;
  std::atomic<bool> done = false;
  std::thread peer([&] {
    const int client = ::accept(listener.fd(), nullptr, nullptr);
    char buffer[64];
    ::recv(client, buffer, sizeof buffer, 0);
    // A byte every 100 ms for 10 s: each receive is answered well within the deadline.
    for (int i = 0; i < 100 && !done; ++i) {
      if (::send(client, "x", 1, MSG_NOSIGNAL) <= 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(client);
  });
  const auto started = std::chrono::steady_clock::now();
  const auto result = loopback_exchange(listener.port(), "hello", 1000);
  const auto took = std::chrono::steady_clock::now() - started;
  done = true;
  peer.join();
  ASSERT_FALSE(result.has_value()) << result->size() << " bytes";
  EXPECT_EQ(result.error().stage, SocketError::Stage::kTransfer);
  EXPECT_EQ(result.error().text, os_error_text(EAGAIN));
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(LoopbackExchange, PeerThatHangsUpMidRequestGivesATransferFailureNotASignal) {
  Listener listener;
  std::thread peer([&] {
    const int client = ::accept(listener.fd(), nullptr, nullptr);
    char buffer[16];
    ::recv(client, buffer, sizeof buffer, 0);
    ::close(client);  // unread data left behind: the connection is reset
  });
  // More than the connection can buffer, so the client is still sending when the reset comes.
  const auto result = loopback_exchange(listener.port(), std::string(64 << 20, 'x'), 10000);
  peer.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().stage, SocketError::Stage::kTransfer);
  EXPECT_TRUE(result.error().text == os_error_text(EPIPE) || result.error().text == os_error_text(ECONNRESET))
      << result.error().text;
}

TEST(LoopbackExchange, LeavesNoDescriptorOpenOnAnyPath) {
  const std::size_t before = open_descriptor_count();
  {
    EXPECT_FALSE(loopback_exchange(free_port(), "x", 100).has_value());
    Listener silent;
    EXPECT_FALSE(loopback_exchange(silent.port(), "x", 50).has_value());
  }
  Listener answering;
  std::thread peer([&] {
    const int client = ::accept(answering.fd(), nullptr, nullptr);
    char byte;
    ::recv(client, &byte, 1, 0);  // read the request, so that closing is a clean end, not a reset
    ::close(client);
  });
  EXPECT_TRUE(loopback_exchange(answering.port(), "x", 10000).has_value());
  peer.join();
  answering.close();
  EXPECT_EQ(open_descriptor_count(), before);
}

}  // namespace
}  // namespace kestrune::platform
#endif
