#include <string>

#include "platform/console.hpp"
#include "platform/memory.hpp"

namespace kestrune::platform {
namespace {

// The line with its line feed in one buffer of the exact size, so one write carries it and no
// grown-out copy of it is left behind; wiped after, since "get" prints a secret's value this way.
std::string line_of(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  return line;
}

}  // namespace

// One write per line, so that lines of two processes sharing a terminal never interleave.
// Standard output bypasses the C library's buffer, which would keep a copy of the value.
void write_output_line(std::string_view text) {
  std::string line = line_of(text);
  (void)write_standard_output(line);
  wipe_string(line);
}

void write_error_line(std::string_view text) {
  const std::string line = line_of(text);
  (void)write_standard_error(line);
}

}  // namespace kestrune::platform
