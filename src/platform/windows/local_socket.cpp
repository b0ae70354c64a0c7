// No room for an agent on Windows yet (docs/WINDOWS.md): there is nothing to connect to, so every
// call fails and a connection is never made.
#include "platform/local_socket.hpp"

#include <utility>

namespace kestrune::platform {

LocalConnection& LocalConnection::operator=(LocalConnection&& other) noexcept {
  std::swap(native_, other.native_);
  return *this;
}

LocalConnection::~LocalConnection() = default;

std::optional<std::size_t> LocalConnection::read(std::span<char>) { return std::nullopt; }

bool LocalConnection::write_all(std::string_view) { return false; }

void LocalConnection::end_writing() {}

void LocalConnection::shut_down() {}

std::expected<LocalConnection, std::string> connect_local(const std::string&) {
  return std::unexpected(std::string(kNoLocalSocketsText));
}

std::expected<LocalListener, std::string> LocalListener::listen_at(const std::string&) {
  return std::unexpected(std::string(kNoLocalSocketsText));
}

LocalListener::~LocalListener() = default;

std::optional<LocalConnection> LocalListener::accept_waiting() { return std::nullopt; }

bool local_socket_answers(const std::string&, bool) { return false; }

bool loopback_port_answers(std::uint16_t) { return false; }

}  // namespace kestrune::platform
