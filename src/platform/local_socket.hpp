// Local stream sockets, named by a path: the door between a confined agent and the broker outside
// its room. POSIX: Unix domain sockets. Windows has no room yet (docs/WINDOWS.md): every call
// there fails with kNoLocalSocketsText.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::platform {

inline constexpr std::string_view kNoLocalSocketsText = "local sockets are not available on this system";

// One connected socket. Reading and writing may go on in two threads at once; shut_down() from a
// third ends a read that waits.
class LocalConnection {
 public:
  explicit LocalConnection(std::intptr_t native) : native_(native) {}
  LocalConnection(LocalConnection&& other) noexcept : native_(other.native_) { other.native_ = -1; }
  LocalConnection& operator=(LocalConnection&& other) noexcept;
  LocalConnection(const LocalConnection&) = delete;
  LocalConnection& operator=(const LocalConnection&) = delete;
  ~LocalConnection();

  // Up to `buffer.size()` bytes: the count read, 0 once the peer has stopped writing, nothing when
  // the read fails.
  std::optional<std::size_t> read(std::span<char> buffer);
  // All of `bytes`; false when the peer has gone.
  bool write_all(std::string_view bytes);
  // Nothing more will be written: the peer reads the end, and may still answer.
  void end_writing();
  // Both ways, at once: a read waiting in another thread returns the end.
  void shut_down();

 private:
  std::intptr_t native_;
};

// Connects to the socket at `path`; fails with the system's text.
std::expected<LocalConnection, std::string> connect_local(const std::string& path);

// A socket listening at a path, made owner-only (0600) before anyone can connect. The socket file
// is removed when the listener goes.
class LocalListener {
 public:
  static std::expected<LocalListener, std::string> listen_at(const std::string& path);
  LocalListener(LocalListener&& other) noexcept : native_(other.native_), path_(std::move(other.path_)) {
    other.native_ = -1;
  }
  LocalListener& operator=(LocalListener&&) = delete;
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;
  ~LocalListener();

  // The next connection, if one waits (never blocks): nothing when none does.
  std::optional<LocalConnection> accept_waiting();
  std::intptr_t native() const { return native_; }

 private:
  LocalListener(std::intptr_t native, std::string path) : native_(native), path_(std::move(path)) {}
  std::intptr_t native_;
  std::string path_;
};

// True iff something listens at the socket `path` (a plain connect, then closed: no word is said).
// With `abstract`, `path` names a socket in the abstract namespace (Linux), as some X servers and
// session buses listen.
bool local_socket_answers(const std::string& path, bool abstract = false);

// True iff a TCP listener answers at 127.0.0.1:`port` (a plain connect, then closed).
bool loopback_port_answers(std::uint16_t port);

}  // namespace kestrune::platform
