#include "cli/output.hpp"

#include <cstdio>
#include <string>

#include "platform/console.hpp"

namespace kestrune::cli {

void print_line(std::string_view text) { platform::write_output_line(text); }
void print_error_line(std::string_view text) { platform::write_error_line(text); }

void print_prompt(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

int fail(std::string_view text) {
  print_error_line("error: " + std::string(text));
  return kExitError;
}

std::string displayed(std::string_view text) { return std::string(text); }

}  // namespace kestrune::cli
