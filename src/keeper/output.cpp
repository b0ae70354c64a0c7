#include "keeper/output.hpp"

#include <string>

#include "platform/console.hpp"

namespace kestrune::keeper {

void say(std::string_view line) { platform::write_output_line(line); }
void note(std::string_view line) { platform::write_error_line(line); }

int fail(std::string_view text) {
  note("error: " + std::string(text));
  return kExitError;
}

}  // namespace kestrune::keeper
