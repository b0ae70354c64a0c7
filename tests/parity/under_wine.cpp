#include "under_wine.hpp"

#include <cstdlib>

namespace kestrune::testing {

bool windows_build_configured() { return !std::string(KESTRUNE_WINDOWS_BUILD_DIR).empty(); }

std::string windows_program(const std::string& file_name) {
  return std::string(KESTRUNE_WINDOWS_BUILD_DIR) + "/" + file_name;
}

RunningProcess start_under_wine(RunOptions options, const std::vector<std::string>& command) {
  if (const char* home = std::getenv("HOME")) options.env["HOME"] = home;
  std::vector<std::string> args = {KESTRUNE_WINE_SERVER, "run", KESTRUNE_WINDOWS_BUILD_DIR};
  args.insert(args.end(), command.begin(), command.end());
  args.insert(args.end(), options.args.begin(), options.args.end());
  options.args = args;
  return RunningProcess(options, "/bin/sh");
}

}  // namespace kestrune::testing
