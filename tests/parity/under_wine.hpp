// Starting the Windows build's programs under wine from a Linux test.
#pragma once
#include <string>
#include <vector>

#include "run_binary.hpp"

namespace kestrune::testing {

// True when this build was configured with a Windows build to run (KESTRUNE_WINDOWS_BUILD_DIR).
bool windows_build_configured();

// Path of a program of the Windows build, by file name ("kestrune-mcp.exe").
std::string windows_program(const std::string& file_name);

// Starts `command` (a Windows program and any first arguments) under wine, headless, then the
// options' args, with the options' env and cwd. HOME is passed on: wine keeps its prefix there.
RunningProcess start_under_wine(RunOptions options, const std::vector<std::string>& command);

}  // namespace kestrune::testing
