#include "run_binary.hpp"

namespace kestrune::testing {

std::string binary_path() { return KESTRUNE_BINARY; }
std::string vault_binary_path() { return KESTRUNE_VAULT_BINARY; }

void RunningProcess::send_line(const std::string& line) { send(line + "\n"); }

std::optional<std::string> RunningProcess::read_line(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto newline = pending_out_.find('\n'); newline != std::string::npos) {
      std::string line = pending_out_.substr(0, newline);
      pending_out_.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    const std::size_t before = pending_out_.size();
    if (!read_output(left) && pending_out_.size() == before) return std::nullopt;  // end of output
  }
}

RunResult run_binary(const RunOptions& options, const std::string& program) {
  RunningProcess process(options, program);
  process.send(options.stdin_text);
  return process.finish(options.timeout);
}

}  // namespace kestrune::testing
