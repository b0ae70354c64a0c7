#include "platform/transfer.hpp"

#include "platform/files.hpp"

namespace kestrune::platform {

std::string port_held_by_another_user_text(std::uint16_t port) {
  return "bridge port " + std::to_string(port) + " is held by another user";
}

SocketError socket_failure(SocketError::Stage stage, int error_number) {
  return SocketError{stage, os_error_text(error_number)};
}

std::expected<std::string, SocketError> send_and_receive_all(
    std::string_view request, const std::function<TransferStep(const char*, std::size_t)>& send,
    const std::function<TransferStep(char*, std::size_t)>& receive) {
  using Kind = TransferStep::Kind;
  while (!request.empty()) {
    const TransferStep step = send(request.data(), request.size());
    if (step.kind == Kind::kInterrupted) continue;
    if (step.kind != Kind::kMoved) return std::unexpected(socket_failure(SocketError::Stage::kTransfer, step.error));
    if (step.count == 0) {
      return std::unexpected(SocketError{SocketError::Stage::kTransfer, std::string(kSendWroteNothingText)});
    }
    request.remove_prefix(step.count);
  }

  std::string reply;
  char buffer[65536];
  for (;;) {
    const TransferStep step = receive(buffer, sizeof buffer);
    if (step.kind == Kind::kInterrupted) continue;
    if (step.kind == Kind::kFailed) return std::unexpected(socket_failure(SocketError::Stage::kTransfer, step.error));
    if (step.kind == Kind::kEnded || step.count == 0) break;
    if (step.count > kMaxReplyBytes - reply.size()) {
      return std::unexpected(SocketError{SocketError::Stage::kTransfer, std::string(kReplyTooLargeText)});
    }
    reply.append(buffer, step.count);
  }
  return reply;
}

}  // namespace kestrune::platform
