// The lines of a text the tests read back (a program's log, a file it wrote).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::testing {

// The lines of `text` without their "\n"; a last line without one counts too, an empty text has none.
std::vector<std::string> lines_of(std::string_view text);

}  // namespace kestrune::testing
