#include <cstdio>
#include <string>

#include "platform/console.hpp"

namespace kestrune::platform {
namespace {

// One write per line, so that lines of two processes sharing a terminal never interleave.
void write_line(std::FILE* stream, std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

void write_output_line(std::string_view text) { write_line(stdout, text); }
void write_error_line(std::string_view text) { write_line(stderr, text); }

}  // namespace kestrune::platform
