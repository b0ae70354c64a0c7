#include "cli/output.hpp"

#include <cstdio>
#include <string>

namespace kestrune::cli {
namespace {

void write_line(std::FILE* stream, std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

void print_line(std::string_view text) { write_line(stdout, text); }
void print_error_line(std::string_view text) { write_line(stderr, text); }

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
