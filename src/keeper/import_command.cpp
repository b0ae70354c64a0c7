// "import": the KEY=VALUE lines of a dotenv file (or of standard input) become items titled KEY,
// all in one change: a malformed line stops everything before the vault is touched, and every
// malformed line is named, so that one run shows all there is to mend.
//
// The items are made and encrypted before the folder's lock is taken; the lock is held only to
// read the vault again, merge and write. Each existing title is looked up once, in one pass over
// the vault, so the work grows with the number of lines, not with its square.
#include "keeper/agent_seal.hpp"
#include "keeper/commands.hpp"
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

  std::vector<std::string> lines;
  std::size_t added = 0, replaced = 0, skipped = 0;
  SealedUpkeep upkeep;
  auto changed = session->change([&](OwnerVault& opened) -> std::expected<void, std::string> {
    lines.clear();
    added = replaced = skipped = 0;
    upkeep.changed_items.clear();
    const TitleIndex titles = index_titles(opened);
    for (const vault::DotenvEntry& entry : *entries) {
      ItemChanges fields;
      fields.value = &entry.value;
      if (args.share) fields.agent_allow = true;
      const auto found = titles.find(entry.key);
      const bool exists = found != titles.end();
      if (exists && !args.replace) {
        lines.push_back("skipped " + entry.key + ": an item with this title exists (--replace changes its value)");
        ++skipped;
        continue;
      }
      // A changed value: what was sealed from the old one goes.
      if (exists) upkeep.changed_items.push_back(item_id_at(opened, found->second));
      auto stored = exists ? change_item(opened, found->second, fields) : add_item(opened, entry.key, fields);
      if (!stored) return stored;
      ++(exists ? replaced : added);
    }
    return {};
  });
  if (!changed) return fail(changed.error());
  for (const std::string& line : lines) say(line);
  say("imported " + name + ": " + std::to_string(added) + " added, " + std::to_string(replaced) + " replaced, " +
      std::to_string(skipped) + " skipped" + (args.share && added + replaced > 0 ? " (shared with agents)" : ""));
  return seal_after_change(args.vault_path, session->opened().data_key, upkeep);
}

}  // namespace kestrune::keeper
