#include "standin.hpp"

#include <stdexcept>

namespace kestrune::testing {
namespace {

constexpr unsigned kAsThisUser = ~0u;

}  // namespace

std::string standin_path() { return KESTRUNE_STANDIN; }

DesktopStandin::DesktopStandin(const std::vector<std::string>& flags) : DesktopStandin(flags, kAsThisUser) {}

DesktopStandin::DesktopStandin(const std::vector<std::string>& flags, unsigned uid) {
  RunOptions options;
  std::string program = standin_path();
  if (uid != kAsThisUser) {
    const std::string id = std::to_string(uid);
    options.args = {"--reuid=" + id, "--regid=" + id, "--clear-groups", program};
    program = "/usr/bin/setpriv";
  }
  options.args.insert(options.args.end(), {"--port", "0"});
  options.args.insert(options.args.end(), flags.begin(), flags.end());
  process_ = std::make_unique<RunningProcess>(options, program);
  const auto line = process_->read_line(std::chrono::seconds(10));
  static constexpr std::string_view kPrefix = "listening on ";
  if (!line || !line->starts_with(kPrefix)) {
    const RunResult result = process_->finish(std::chrono::seconds(5));
    process_.reset();
    throw std::runtime_error("the desktop stand-in did not start: " + result.err);
  }
  // "listening on 4711" leaves "4711" after the prefix, giving port 4711.
  port_ = static_cast<std::uint16_t>(std::stoul(line->substr(kPrefix.size())));
}

DesktopStandin::~DesktopStandin() = default;

void DesktopStandin::stop() { process_.reset(); }

}  // namespace kestrune::testing
