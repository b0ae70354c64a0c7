// "import": the KEY=VALUE lines of a dotenv file become items titled KEY, all in one change: a
// malformed line stops everything before the vault is touched.
#include "keeper/commands.hpp"
#include "keeper/dotenv.hpp"
#include "keeper/item_edit.hpp"
#include "keeper/output.hpp"
#include "keeper/secret_input.hpp"
#include "platform/files.hpp"

namespace kestrune::keeper {

int run_import(const Arguments& args) {
  const std::string& file = args.operands.at(0);
  auto read = platform::read_text_file(file);
  if (!read) return fail("read " + file + ": " + read.error());
  const vault::SecretText text = vault::SecretText::take(*read);
  auto entries = parse_dotenv(text.view());
  if (!entries) return fail(file + " line " + std::to_string(entries.error().line) + ": " + entries.error().message);

  auto password = master_password();
  if (!password) return fail(password.error());

  std::vector<std::string> lines;
  std::size_t added = 0, replaced = 0, skipped = 0;
  auto changed = change_vault(args.vault_path, *password, [&](OwnerVault& opened) -> std::expected<void, std::string> {
    for (const DotenvEntry& entry : *entries) {
      ItemChanges fields;
      fields.value = &entry.value;
      if (args.share) fields.agent_allow = true;
      const auto index = find_title(opened, entry.key);
      if (index && !args.replace) {
        lines.push_back("skipped " + entry.key + ": an item with this title exists (--replace changes its value)");
        ++skipped;
        continue;
      }
      auto stored = index ? change_item(opened, *index, fields) : add_item(opened, entry.key, fields);
      if (!stored) return stored;
      ++(index ? replaced : added);
    }
    return {};
  });
  if (!changed) return fail(changed.error());
  for (const std::string& line : lines) say(line);
  say("imported " + file + ": " + std::to_string(added) + " added, " + std::to_string(replaced) + " replaced, " +
      std::to_string(skipped) + " skipped" + (args.share && added + replaced > 0 ? " (shared with agents)" : ""));
  return kExitOk;
}

}  // namespace kestrune::keeper
