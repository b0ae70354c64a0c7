// The characters a person cannot see, generated at build time from the Unicode data files
// (tools/gen_invisible_table.py): the general categories Cf, Zl and Zp, and U+00AD.
#pragma once
#include <span>
#include <string_view>

namespace kestrune::platform::invisible_table {

struct Range {
  char32_t first;
  char32_t last;
};

extern const std::string_view kUnicodeVersion;
// Sorted, not overlapping.
extern const std::span<const Range> kInvisible;

}  // namespace kestrune::platform::invisible_table
