// The document "export" writes and "import" reads back: every item's whole payload, in plain text.
//
//   {
//     "kestrune_export": 1,
//     "items": [
//       {"id": "…", "title": "…", "username": "…", "password": "…", …, "agent_policy": {…}},
//       …
//     ]
//   }
//
// Each entry is the item's decrypted payload as the vault holds it (the object form; keys of other
// writers included), so that a vault made again from it holds the same items.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "vault/secret_bytes.hpp"

namespace kestrune::keeper {

inline constexpr std::string_view kExportMarkKey = "kestrune_export";
inline constexpr int kExportVersion = 1;

// Payloads of items, each wiped when the list dies: they hold the values.
class ExportedItems {
 public:
  ExportedItems() = default;
  ExportedItems(ExportedItems&&) = default;
  ExportedItems& operator=(ExportedItems&&) = default;
  ~ExportedItems();

  std::vector<json::OrderedValue> items;
};

// The document's text, pretty-printed (two spaces), with a final line feed.
vault::SecretText export_document_text(const ExportedItems& exported);

// Returns true iff `text` reads as an export document rather than a dotenv file: its first byte
// besides JSON white space (and a byte order mark) is "{", which no dotenv line starts with.
bool looks_like_export_document(std::string_view text);

// The items of an export document, each checked by the item record rules. Errors name the place
// (line and column, or the item's number from 1), never the text found there.
std::expected<ExportedItems, std::string> read_export_document(std::string_view text);

}  // namespace kestrune::keeper
