// "export": every item (or the named ones) written to standard output in plain text, as the JSON
// document "import" reads back whole (export_document.hpp), or as dotenv lines (a title and its
// value, what such a file can carry). The master password first, then a confirmation typed at the
// terminal (--yes for scripts), then a warning on standard error, then the text.
#include <algorithm>

#include "json/reader.hpp"
#include "keeper/commands.hpp"
#include "keeper/export_document.hpp"
#include "keeper/item_edit.hpp"
#include "keeper/output.hpp"
#include "platform/console.hpp"
#include "platform/terminal.hpp"
#include "vault/dotenv.hpp"
#include "vault/item.hpp"
#include "vault/items.hpp"

namespace kestrune::keeper {
namespace {

constexpr std::string_view kJsonFormat = "json";
constexpr std::string_view kDotenvFormat = "dotenv";
constexpr std::string_view kFormatText = "--format is json or dotenv";
constexpr std::string_view kNoTerminalText =
    "export asks for a confirmation at the terminal, and there is none (--yes writes without asking)";
constexpr std::string_view kNotConfirmedText = "not confirmed; nothing was written";
constexpr std::string_view kPlainWarningText =
    "warning: what follows is plain text: every value in it can be read by whoever reads it or the file it goes to; "
    "keep it where you would keep the values themselves, and delete it when you no longer need it";
constexpr std::string_view kOutputFailedText = "standard output could not be written; the export is not whole";

// The payload of every item, in file order (an entry whose id repeats an earlier one stands for
// that one, as for every reader, and is not exported again), or the named ones in the order named
// (each the first item with that title). An entry that does not open stops everything: an export
// that silently lacks an item is no backup.
std::expected<ExportedItems, std::string> items_to_export(const OwnerVault& opened,
                                                          const std::vector<std::string>& titles) {
  const auto& entries = opened.document.vault().items;
  ExportedItems all;
  std::vector<std::string> all_titles;
  std::vector<std::string> seen_ids;
  std::vector<std::string> unreadable;
  for (const vault::EncryptedItem& entry : entries) {
    if (std::ranges::find(seen_ids, entry.id) != seen_ids.end()) continue;
    seen_ids.push_back(entry.id);
    auto opened_text = vault::open_item_payload(opened.data_key, entry);
    if (!opened_text) {
      unreadable.push_back(entry.id);
      continue;
    }
    const vault::SecretText text = vault::SecretText::take(*opened_text);
    const auto item = vault::item_from_json(text.view());
    auto parsed = json::parse_ordered(text.view());
    if (!item || !parsed) {
      unreadable.push_back(entry.id);
      continue;
    }
    all_titles.push_back(item->title);
    all.items.push_back(payload_object(std::move(*parsed)));
  }
  if (titles.empty()) {
    if (!unreadable.empty()) {
      std::string ids;
      for (const std::string& id : unreadable) ids += (ids.empty() ? "" : ", ") + id;
      return std::unexpected("items that do not open with this vault's key: " + ids +
                             "; nothing was written (name the items to export the others)");
    }
    return all;
  }
  ExportedItems chosen;
  std::vector<std::string> chosen_titles;  // a title named twice is written once
  for (const std::string& title : titles) {
    const auto at = std::ranges::find(all_titles, title);
    if (at == all_titles.end()) return std::unexpected("no item titled " + title + "; nothing was written");
    if (std::ranges::find(chosen_titles, title) != chosen_titles.end()) continue;
    chosen_titles.push_back(title);
    chosen.items.push_back(std::move(all.items[static_cast<std::size_t>(at - all_titles.begin())]));
  }
  return chosen;
}

// The dotenv lines of `exported`: a title and its value each, or the titles no line can carry.
std::expected<vault::SecretText, std::string> dotenv_text(const ExportedItems& exported) {
  vault::SecretText text;
  std::string refused;
  for (const json::OrderedValue& payload : exported.items) {
    const std::string& title = payload["title"].get_ref<const std::string&>();
    const std::string& password = payload["password"].get_ref<const std::string&>();
    const auto line = vault::dotenv_line(title, password);
    if (!line) {
      refused += (refused.empty() ? "" : ", ") + title;
      continue;
    }
    text.append(line->view());
  }
  if (!refused.empty()) {
    return std::unexpected("not written as dotenv (a title that is no KEY, or a value holding a carriage return): " +
                           refused + "; --format json carries every item");
  }
  return text;
}

}  // namespace

int run_export(const Arguments& args) {
  const std::string_view format = args.format ? std::string_view(*args.format) : kJsonFormat;
  if (format != kJsonFormat && format != kDotenvFormat) return fail(kFormatText);
  if (!args.yes && !platform::terminal_available()) return fail(kNoTerminalText);
  auto session = OwnerSession::open(args.vault_path);
  if (!session) return fail(session.error());
  const OwnerVault opened = std::move(*session).release();
  auto exported = items_to_export(opened, args.operands);
  if (!exported) return fail(exported.error());
  auto text = format == kJsonFormat ? std::expected<vault::SecretText, std::string>(export_document_text(*exported))
                                    : dotenv_text(*exported);
  if (!text) return fail(text.error());
  if (!args.yes) {
    const std::size_t count = exported->items.size();
    const std::string question = "write " + std::to_string(count) + (count == 1 ? " item" : " items") +
                                 ", values included, in plain text to standard output? [y/N] ";
    std::string answer;
    if (!platform::read_typed_line(question, answer)) return fail(kNoTerminalText);
    if (answer != "y" && answer != "yes") return fail(kNotConfirmedText);
  }
  note(kPlainWarningText);
  if (!platform::write_standard_output(text->view())) return fail(kOutputFailedText);
  return kExitOk;
}

}  // namespace kestrune::keeper
