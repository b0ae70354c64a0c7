#include "keeper/export_document.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "vault/item.hpp"

namespace kestrune::keeper {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNotAnExportText = "not a kestrune-vault export";

// Where the JSON reader stopped (" at line L column C"), without the text it quotes.
std::string place_of(const std::string& error) {
  const std::size_t at = error.rfind(" at line ");
  return at == std::string::npos ? std::string() : error.substr(at);
}

std::string without_place(std::string error) {
  if (const std::size_t at = error.rfind(" at line "); at != std::string::npos) error.resize(at);
  return error;
}

}  // namespace

ExportedItems::~ExportedItems() {
  for (json::OrderedValue& item : items) json::wipe_strings(item);
}

vault::SecretText export_document_text(const ExportedItems& exported) {
  json::OrderedValue document = json::OrderedValue::object();
  document[std::string(kExportMarkKey)] = kExportVersion;
  document["items"] = json::OrderedValue::array();
  for (const json::OrderedValue& item : exported.items) document["items"].push_back(item);
  std::string text = json::write_pretty(document);
  json::wipe_strings(document);
  vault::SecretText out = vault::SecretText::take(text);
  out.append("\n");
  return out;
}

bool looks_like_export_document(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

std::expected<ExportedItems, std::string> read_export_document(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  auto parsed = json::parse_ordered(text);
  // The reader's text may quote the bytes it stopped at, which could be part of a value.
  if (!parsed) return std::unexpected(std::string(kNotAnExportText) + ": not valid JSON" + place_of(parsed.error()));
  ExportedItems exported;
  json::OrderedValue document = std::move(*parsed);
  const auto fail = [&](std::string why) {
    json::wipe_strings(document);
    return std::unexpected(std::move(why));
  };
  const auto mark = document.is_object() ? document.find(std::string(kExportMarkKey)) : document.end();
  if (!document.is_object() || mark == document.end()) {
    return fail(std::string(kNotAnExportText) + " (no \"" + std::string(kExportMarkKey) + "\")");
  }
  if (!mark->is_number_unsigned() || mark->get<std::uint64_t>() != kExportVersion) {
    return fail("an export of another version (this kestrune-vault reads version " + std::to_string(kExportVersion) +
                ")");
  }
  const auto items = document.find("items");
  if (items == document.end() || !items->is_array())
    return fail(std::string(kNotAnExportText) + " (no \"items\" list)");
  for (std::size_t i = 0; i < items->size(); ++i) {
    json::OrderedValue& entry = (*items)[i];
    std::string compact = json::write_compact(entry);
    const auto item = vault::item_from_json(compact);
    vault::wipe_string(compact);
    // Its place is the item's number: a line and column of the item's own text would point nowhere
    // in the file.
    if (!item) return fail("item " + std::to_string(i + 1) + ": " + without_place(item.error()));
    exported.items.push_back(std::move(entry));
  }
  json::wipe_strings(document);
  return exported;
}

}  // namespace kestrune::keeper
