#include "cli/output.hpp"

#include <string>

#include "platform/console.hpp"
#include "text/display.hpp"

namespace kestrune::cli {

void print_line(std::string_view text) { platform::write_output_line(text::displayed_lines(text)); }
void print_error_line(std::string_view text) { platform::write_error_line(text::displayed_lines(text)); }
void print_value_line(std::string_view value) { platform::write_output_line(value); }

void print_prompt(std::string_view text) { (void)platform::write_standard_error(text); }

int fail(std::string_view text) {
  print_error_line("error: " + std::string(text));
  return kExitError;
}

}  // namespace kestrune::cli
