#include "keeper/output.hpp"

#include <cstdio>
#include <string>

namespace kestrune::keeper {
namespace {

void put_line(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void say(std::string_view line) { put_line(stdout, line); }
void note(std::string_view line) { put_line(stderr, line); }

int fail(std::string_view text) {
  note("error: " + std::string(text));
  return kExitError;
}

}  // namespace kestrune::keeper
