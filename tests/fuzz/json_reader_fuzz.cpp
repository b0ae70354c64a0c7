// The JSON reader in both repeated-key modes and its ordered form, with the properties that tie
// them together and to the writer.
#include "fuzz_support.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

using namespace kestrune;

namespace {

// The path to the first leaf of `v`, following first members and first elements.
json::Path first_leaf_path(const json::Value& v) {
  json::Path path;
  const json::Value* at = &v;
  while (!at->empty() && (at->is_object() || at->is_array())) {
    if (at->is_object()) {
      path.emplace_back(at->begin().key());
    } else {
      path.emplace_back(std::size_t{0});
    }
    at = &*at->begin();
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzing::text_of(data, size);
  const auto strict = json::parse(text, json::RepeatedKeys::kReject);
  const auto last_wins = json::parse(text, json::RepeatedKeys::kLastWins);
  const auto ordered = json::parse_ordered(text);
  (void)json::peek_top_level_string(text, "name");
  if (!last_wins) fuzzing::check_no_excerpt(last_wins.error());
  if (!strict) fuzzing::check_no_excerpt(strict.error());

  if (strict.has_value() != ordered.has_value()) fuzzing::fail("parse and parse_ordered disagree");
  // Without a repeated key, both modes read the same value.
  if (strict && (!last_wins || *strict != *last_wins)) fuzzing::fail("the repeated-key modes disagree");
  if (last_wins) {
    // What the writer makes of a value reads back as that value.
    const auto again = json::parse(json::write_compact(*last_wins), json::RepeatedKeys::kReject);
    if (!again || *again != *last_wins) fuzzing::fail("compact text does not read back");
    const json::TextPosition at = json::locate(text, first_leaf_path(*last_wins), false);
    if (at.line == 0 && strict) fuzzing::fail("a value's path is not located");
  }
  if (ordered) {
    const auto again = json::parse_ordered(json::write_pretty(*ordered));
    if (!again || *again != *ordered) fuzzing::fail("pretty text does not read back");
  }
  return 0;
}
