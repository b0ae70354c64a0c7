// "list" and "show": reading the vault with the master password; no lock, since every write
// replaces the file whole.
#include <array>

#include "keeper/commands.hpp"
#include "keeper/output.hpp"
#include "keeper/owner_vault.hpp"
#include "keeper/secret_input.hpp"
#include "policy/category.hpp"
#include "policy/identity.hpp"
#include "vault/agent_key_file.hpp"
#include "vault/items.hpp"

namespace kestrune::keeper {
namespace {

// The category as the policy judges it: the switch an agent's request for the item depends on.
std::string category_text(const vault::Item& item) {
  const policy::ItemCategory category = policy::item_category(item.url, item.notes);
  std::string text = category.site_password ? "site password" : "API key";
  if (category.with_notes) text += " with notes";
  return text;
}

// Whether agents may ask for the item, and which: "not shared", "shared", "shared for run only",
// each of the last two followed by " with ed, bo only" when the item names its agents.
std::string sharing_text(const vault::Item& item) {
  if (!item.agent_allow) return "not shared";
  std::string text = item.agent_policy.run_only ? "shared for run only" : "shared";
  if (const auto& agents = item.agent_policy.agents) {
    if (agents->empty()) return text + " with no agent";
    text += " with ";
    for (std::size_t i = 0; i < agents->size(); ++i)
      text += (i == 0 ? "" : ", ") + policy::displayed_name((*agents)[i]);
    text += " only";
  }
  return text;
}

std::expected<OwnerVault, std::string> open_to_read(const Arguments& args) {
  auto session = OwnerSession::open(args.vault_path);
  if (!session) return std::unexpected(std::move(session.error()));
  return std::move(*session).release();
}

}  // namespace

int run_list(const Arguments& args) {
  auto opened = open_to_read(args);
  if (!opened) return fail(opened.error());
  std::vector<std::array<std::string, 3>> rows;
  vault::for_each_readable_item(opened->document.vault(), opened->data_key, [&](std::size_t, vault::Item&& item) {
    vault::wipe_string(item.password);
    rows.push_back({item.title, sharing_text(item), category_text(item)});
    return true;
  });
  if (rows.empty()) say("no items");
  for (const auto& row : rows) say_columns(row);
  // What an agent holding the agent key can open: only what is sealed for it, or everything.
  const auto key_file = vault::read_agent_key_document(args.vault_path);
  if (!key_file) return fail(key_file.error());
  say("agent key: " + std::string(vault::agent_key_kind_text(*key_file)));
  return kExitOk;
}

int run_show(const Arguments& args) {
  const std::string& title = args.operands.at(0);
  auto opened = open_to_read(args);
  if (!opened) return fail(opened.error());
  std::optional<vault::SecretText> value;
  vault::for_each_readable_item(opened->document.vault(), opened->data_key, [&](std::size_t, vault::Item&& item) {
    const bool match = item.title == title;
    if (match) value = vault::SecretText::take(item.password);
    vault::wipe_string(item.password);
    return !match;
  });
  if (!value) return fail("no item titled " + title);
  say_value(value->view());
  return kExitOk;
}

}  // namespace kestrune::keeper
