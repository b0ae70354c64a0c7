// The typed record reader: a record with every kind of field (an optional flag, a list of texts, a
// nested list of records), the item payload reader, and changing a record in place. Its errors
// name fields and positions, never a value read from the input.
#include <array>

#include "fuzz_support.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "vault/item.hpp"

using namespace kestrune;

namespace {

struct Entry {
  std::string name;
  std::uint32_t weight = 0;
};

struct Sample {
  std::string title;
  std::uint64_t count = 0;
  std::uint32_t small = 0;
  bool flag = false;
  std::vector<std::string> tags;
  std::vector<Entry> entries;
};

constexpr std::array<json::FieldSpec, 2> kEntryFields{{{"name"}, {"weight"}}};
constexpr std::array<json::FieldSpec, 6> kSampleFields{
    {{"title"}, {"count"}, {"small", false}, {"flag", false}, {"tags"}, {"entries", false}}};

json::Read<Entry> read_entry(const json::Value& v, const json::Path& path) {
  auto fields = json::RecordFields::open(v, path, "Entry", kEntryFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  Entry entry;
  fields->read(0, entry.name);
  fields->read(1, entry.weight);
  if (fields->error()) return std::unexpected(*fields->error());
  return entry;
}

json::Read<Sample> read_sample(const json::Value& v, const json::Path& path) {
  auto fields = json::RecordFields::open(v, path, "Sample", kSampleFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  Sample sample;
  fields->read(0, sample.title);
  fields->read(1, sample.count);
  fields->read(2, sample.small);
  fields->read(3, sample.flag);
  fields->read(4, sample.tags);
  const std::function<json::Read<std::vector<Entry>>(const json::Value&, const json::Path&)> entries =
      [](const json::Value& list, const json::Path& at) { return json::read_list<Entry>(list, at, read_entry); };
  fields->read(5, sample.entries, entries);
  if (fields->error()) return std::unexpected(*fields->error());
  return sample;
}

// Texts of the document's string values that an error must not repeat: ones with a marker
// character no error wording has, and that no key of the document holds (keys may be named).
void collect_marked_values(const json::Value& v, std::vector<std::string>& values, std::vector<std::string>& keys) {
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    if (text.size() >= 4 && text.find_first_of("#@%$") != std::string::npos) values.push_back(text);
  } else if (v.is_object()) {
    for (const auto& [key, member] : v.items()) {
      keys.push_back(key);
      collect_marked_values(member, values, keys);
    }
  } else if (v.is_array()) {
    for (const auto& element : v) collect_marked_values(element, values, keys);
  }
}

void check_quotes_no_value(std::string_view text, const std::string& error) {
  const auto value = json::parse(text, json::RepeatedKeys::kLastWins);
  if (!value) return;
  std::vector<std::string> values;
  std::vector<std::string> keys;
  collect_marked_values(*value, values, keys);
  for (const std::string& marked : values) {
    bool in_a_key = false;
    for (const std::string& key : keys) in_a_key = in_a_key || key.find(marked) != std::string::npos;
    if (!in_a_key && error.find(marked) != std::string::npos) fuzzing::fail("an error quotes a value: " + error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzing::text_of(data, size);

  const auto sample = json::read_document<Sample>(text, read_sample);
  if (!sample) check_quotes_no_value(text, sample.error());

  const auto item = vault::item_from_json(text);
  if (item) {
    // An item reads back from the text written for it.
    const auto again = vault::item_from_json(vault::item_to_json(*item));
    if (!again || *again != *item) fuzzing::fail("an item does not read back");
  } else {
    check_quotes_no_value(text, item.error());
  }

  if (auto ordered = json::parse_ordered(text); ordered && (ordered->is_object() || ordered->is_array())) {
    // Setting a trailing optional member in place, in either form.
    json::record_member(*ordered, 8, "agent_allow") = true;
    (void)json::write_pretty(*ordered);
  }
  return 0;
}
