// "import": the KEY=VALUE lines of a dotenv file (or of standard input) become items titled KEY,
// all in one change: a malformed line stops everything before the vault is touched, and every
// malformed line is named, so that one run shows all there is to mend. A document "export" wrote
// (its first byte "{", which starts no dotenv line) gives back its items whole: every field, the
// owner's rules for agents and keys of other writers, under their own ids where the vault has none
// of them.
//
// The items are made and encrypted before the folder's lock is taken; the lock is held only to
// read the vault again, merge and write. Each existing title is looked up once, in one pass over
// the vault, so the work grows with the number of lines, not with its square.
#include "keeper/agent_seal.hpp"
#include "keeper/commands.hpp"
#include "keeper/export_document.hpp"
#include "keeper/item_edit.hpp"
#include "keeper/output.hpp"
#include "keeper/secret_input.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "vault/dotenv.hpp"

namespace kestrune::keeper {
namespace {

constexpr std::string_view kStandardInputOperand = "-";
constexpr std::string_view kStandardInputName = "standard input";

std::expected<vault::SecretText, std::string> read_source(const std::string& source) {
  if (source == kStandardInputOperand) return standard_input_text();
  auto read = platform::read_text_file(source);
  if (!read) return std::unexpected("read " + source + ": " + read.error());
  return vault::SecretText::take(*read);
}

// What the change did, for the owner.
struct Tally {
  std::vector<std::string> lines;
  std::size_t added = 0, replaced = 0, skipped = 0;
};

std::string skipped_line(const std::string& title) {
  return "skipped " + title + ": an item with this title exists (--replace changes its value)";
}

// The items of an export document, as one change.
VaultChange import_exported(const Arguments& args, const ExportedItems& exported, Tally& tally, SealedUpkeep& upkeep) {
  return [&](OwnerVault& opened) -> std::expected<void, std::string> {
    tally = {};
    upkeep.changed_items.clear();
    const TitleIndex titles = index_titles(opened);
    for (const json::OrderedValue& given : exported.items) {
      json::OrderedValue payload = payload_object(given);
      if (args.share) payload["agent_allow"] = true;
      const std::string title = payload["title"].get<std::string>();
      const auto found = titles.find(title);
      const bool exists = found != titles.end();
      if (exists && !args.replace) {
        json::wipe_strings(payload);
        tally.lines.push_back(skipped_line(title));
        ++tally.skipped;
        continue;
      }
      if (exists) upkeep.changed_items.push_back(item_id_at(opened, found->second));
      auto stored = put_payload(opened, exists ? std::optional(found->second) : std::nullopt, std::move(payload));
      if (!stored) return stored;
      ++(exists ? tally.replaced : tally.added);
    }
    return {};
  };
}

// What the owner is told once the change is written.
void report(const std::string& name, const Tally& tally, bool share) {
  for (const std::string& line : tally.lines) say(line);
  say("imported " + name + ": " + std::to_string(tally.added) + " added, " + std::to_string(tally.replaced) +
      " replaced, " + std::to_string(tally.skipped) + " skipped" +
      (share && tally.added + tally.replaced > 0 ? " (shared with agents)" : ""));
}

// Titles of an export document that no item may have, each with why; empty when all may.
std::vector<std::string> title_problems(const ExportedItems& exported) {
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < exported.items.size(); ++i) {
    // Read in place: a copy of the payload would be one more unwiped copy of its value.
    const json::OrderedValue& payload = exported.items[i];
    const json::OrderedValue& title = payload.is_array() ? payload.at(1) : payload.at("title");
    if (auto problem = title_problem(title.get_ref<const std::string&>())) {
      problems.push_back("item " + std::to_string(i + 1) + ": " + *problem);
    }
  }
  return problems;
}

}  // namespace

int run_import(const Arguments& args) {
  const std::string& source = args.operands.at(0);
  const bool from_input = source == kStandardInputOperand;
  const std::string name = from_input ? std::string(kStandardInputName) : source;
  // Lines typed at the terminal are values: the password comes first, as for add. A file or a
  // pipe is read and checked first, so that nobody types a password for a file that is malformed.
  std::optional<OwnerSession> session;
  const auto open_session = [&]() -> std::optional<int> {
    auto opened = OwnerSession::open(args.vault_path);
    if (!opened) return fail(opened.error());
    session.emplace(std::move(*opened));
    return std::nullopt;
  };
  if (from_input && platform::standard_input_is_terminal()) {
    if (auto failed = open_session()) return *failed;
  }
  auto text = read_source(source);
  if (!text) return fail(text.error());
  if (looks_like_export_document(text->view())) {
    auto exported = read_export_document(text->view());
    if (!exported) return fail(name + ": " + exported.error());
    if (const auto problems = title_problems(*exported); !problems.empty()) {
      for (const std::string& problem : problems) note("error: " + name + " " + problem);
      return kExitError;
    }
    if (!session) {
      if (auto failed = open_session()) return *failed;
    }
    Tally tally;
    SealedUpkeep upkeep;
    if (auto changed = session->change(import_exported(args, *exported, tally, upkeep)); !changed) {
      return fail(changed.error());
    }
    report(name, tally, args.share);
    return seal_after_change(args.vault_path, session->opened().data_key, upkeep);
  }
  const auto entries = vault::parse_dotenv(text->view());
  if (!entries) {
    for (const vault::DotenvError& problem : entries.error()) {
      note("error: " + name + " line " + std::to_string(problem.line) + ": " + problem.message);
    }
    return kExitError;
  }
  if (!session) {
    if (auto failed = open_session()) return *failed;
  }

  Tally tally;
  SealedUpkeep upkeep;
  auto changed = session->change([&](OwnerVault& opened) -> std::expected<void, std::string> {
    tally = {};
    upkeep.changed_items.clear();
    const TitleIndex titles = index_titles(opened);
    for (const vault::DotenvEntry& entry : *entries) {
      ItemChanges fields;
      fields.value = &entry.value;
      if (args.share) fields.agent_allow = true;
      const auto found = titles.find(entry.key);
      const bool exists = found != titles.end();
      if (exists && !args.replace) {
        tally.lines.push_back(skipped_line(entry.key));
        ++tally.skipped;
        continue;
      }
      // A changed value: what was sealed from the old one goes.
      if (exists) upkeep.changed_items.push_back(item_id_at(opened, found->second));
      auto stored = exists ? change_item(opened, found->second, fields) : add_item(opened, entry.key, fields);
      if (!stored) return stored;
      ++(exists ? tally.replaced : tally.added);
    }
    return {};
  });
  if (!changed) return fail(changed.error());
  report(name, tally, args.share);
  return seal_after_change(args.vault_path, session->opened().data_key, upkeep);
}

}  // namespace kestrune::keeper
