// "add", "remove", "share", "unshare": one item changed by title, under the folder's lock.
#include <algorithm>

#include "keeper/agent_seal.hpp"
#include "keeper/commands.hpp"
#include "keeper/item_edit.hpp"
#include "keeper/output.hpp"
#include "keeper/secret_input.hpp"
#include "policy/category.hpp"
#include "policy/config.hpp"
#include "policy/identity.hpp"
#include "policy/store.hpp"

namespace kestrune::keeper {
namespace {

constexpr std::string_view kEmptyValueText = "the value is empty (--allow-empty stores an empty value)";
constexpr std::string_view kAgentAndAnyAgentText = "--agent and --any-agent cannot be given together";

std::string missing_text(std::string_view title) { return "no item titled " + std::string(title); }

// Said when a shared item is a site password that the configuration still hides from agents, so
// that nobody waits for an agent to see it.
std::string site_password_note(const std::string& vault_path) {
  return "note: an item with a URL is a site password: agents are not offered it until allow_site_passwords is true "
         "in " +
         policy::store_path(vault_path, policy::kConfigStore);
}

// Runs `change` on the item titled by the one operand; prints `done` and the title. `upkeep` says
// what follows for a sealed agent key, given the changed item's id.
int change_titled(const Arguments& args, std::string_view done,
                  const std::function<std::expected<void, std::string>(OwnerVault&, std::size_t)>& change,
                  const std::function<SealedUpkeep(const std::string& item_id)>& upkeep) {
  const std::string& title = args.operands.at(0);
  auto session = OwnerSession::open(args.vault_path);
  if (!session) return fail(session.error());
  std::string item_id;
  auto changed = session->change([&](OwnerVault& opened) -> std::expected<void, std::string> {
    const auto index = find_title(opened, title);
    if (!index) return std::unexpected(missing_text(title));
    item_id = item_id_at(opened, *index);
    return change(opened, *index);
  });
  if (!changed) return fail(changed.error());
  say(std::string(done) + " " + title);
  return seal_after_change(args.vault_path, session->opened().data_key, upkeep(item_id));
}

// The agents of share --agent, each once, in the order given; or why one cannot be listed.
std::expected<std::vector<std::string>, std::string> listed_agents(const Arguments& args) {
  if (!args.agents.empty() && args.any_agent) return std::unexpected(std::string(kAgentAndAnyAgentText));
  std::vector<std::string> agents;
  for (const std::string& agent : args.agents) {
    if (auto problem = agent_name_problem(agent)) return std::unexpected(std::move(*problem));
    if (std::ranges::find(agents, agent) == agents.end()) agents.push_back(agent);
  }
  return agents;
}

// What "share" says it did, before the title.
std::string shared_text(const Arguments& args, const std::vector<std::string>& agents) {
  if (!args.run_only && agents.empty() && !args.any_agent) return "shared";
  std::string text = "shared";
  if (args.run_only) text += " for kestrune-mcp run only";
  if (!agents.empty()) {
    text += std::string(args.run_only ? "," : "") + (agents.size() == 1 ? " with agent " : " with agents ");
    for (std::size_t i = 0; i < agents.size(); ++i) text += (i == 0 ? "" : ", ") + policy::displayed_name(agents[i]);
    text += " only";
  }
  if (args.any_agent) text += std::string(args.run_only ? "," : "") + " with every agent";
  return text + ":";
}

int set_sharing(const Arguments& args, bool shared) {
  const std::string& title = args.operands.at(0);
  const auto agents = listed_agents(args);
  if (!agents) return fail(agents.error());
  // unshare --run-only lifts the rule and nothing else: the item stays shared.
  const bool lift_run_only = !shared && args.run_only;
  const std::string done = lift_run_only ? "no longer run only:" : shared ? shared_text(args, *agents) : "unshared";
  const int status = change_titled(
      args, done,
      [&](OwnerVault& opened, std::size_t index) {
        ItemChanges changes;
        if (!lift_run_only) changes.agent_allow = shared;
        if (args.run_only) changes.run_only = shared;
        if (!agents->empty()) changes.agents = *agents;
        changes.any_agent = args.any_agent;
        return change_item(opened, index, changes);
      },
      [&](const std::string& item_id) {
        SealedUpkeep upkeep;
        // Unshared: every value sealed from the item goes, grants' too, since the agent can open
        // them without asking the server.
        if (!shared && !lift_run_only) upkeep.ended_items.push_back(item_id);
        // Shared with some agents only: what was sealed for the grants of the others goes.
        if (!agents->empty()) upkeep.limited_items.emplace_back(item_id, *agents);
        if (shared && args.auto_allow) upkeep.standing_title = title;
        return upkeep;
      });
  if (status != kExitOk) return status;
  if (lift_run_only || (shared && !args.auto_allow)) return kExitOk;
  const std::vector<std::string> listed_now = policy::load_config(args.vault_path).auto_allow;
  if (!shared && std::find(listed_now.begin(), listed_now.end(), title) == listed_now.end()) return kExitOk;
  // share --auto-allow puts the title on auto_allow too: the server hands out a standing value
  // only for a name it allows.
  if (auto listed = policy::set_auto_allowed(args.vault_path, title, shared); !listed) return fail(listed.error());
  if (shared) say("handed out without asking: " + title);
  return kExitOk;
}

}  // namespace

int run_add(const Arguments& args) {
  const std::string& title = args.operands.at(0);
  if (auto problem = title_problem(title)) return fail(*problem);
  // The password first, and checked: nobody types a value twice for a vault that will not open.
  auto session = OwnerSession::open(args.vault_path);
  if (!session) return fail(session.error());
  auto value = item_value();
  if (!value) return fail(value.error());
  if (value->empty() && !args.allow_empty) return fail(kEmptyValueText);

  bool replaced = false;
  SealedUpkeep upkeep;
  auto changed = session->change([&](OwnerVault& opened) -> std::expected<void, std::string> {
    const auto index = find_title(opened, title);
    if (index && !args.replace) {
      return std::unexpected("an item titled " + title + " exists (--replace changes its value)");
    }
    ItemChanges fields{&*value, args.username, args.url, args.notes, std::nullopt, std::nullopt};
    if (args.share) fields.agent_allow = true;
    replaced = index.has_value();
    // A changed value: what was sealed from the old one goes.
    upkeep.changed_items.clear();
    if (index) upkeep.changed_items.push_back(item_id_at(opened, *index));
    return index ? change_item(opened, *index, fields) : add_item(opened, title, fields);
  });
  if (!changed) return fail(changed.error());
  say((replaced ? "replaced " : "added ") + title + (args.share ? " (shared with agents)" : ""));
  if (const int sealed = seal_after_change(args.vault_path, session->opened().data_key, upkeep); sealed != kExitOk) {
    return sealed;
  }
  if (args.share && args.url && policy::item_category(*args.url, "").site_password &&
      !policy::load_config(args.vault_path).allow_site_passwords) {
    note(site_password_note(args.vault_path));
  }
  return kExitOk;
}

int run_remove(const Arguments& args) {
  return change_titled(
      args, "removed",
      [](OwnerVault& opened, std::size_t index) -> std::expected<void, std::string> {
        opened.document.remove_item(index);
        return {};
      },
      [](const std::string& item_id) {
        return SealedUpkeep{{}, {item_id}, std::nullopt, {}};
      });
}

int run_share(const Arguments& args) { return set_sharing(args, true); }
int run_unshare(const Arguments& args) { return set_sharing(args, false); }

}  // namespace kestrune::keeper
