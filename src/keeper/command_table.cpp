#include <array>
#include <string>

#include "keeper/commands.hpp"

namespace kestrune::keeper {
namespace {

using enum Option;

const std::array<Command, 12> kCommands{{
    {"create", {0, {}, "create"}, run_create, "a new vault with no items"},
    {"add",
     {1,
      {Username, Url, Notes, Share, Replace, AllowEmpty},
      "add <title> [--username U] [--url U] [--notes N] [--share] [--replace] [--allow-empty]"},
     run_add,
     "a new item; its value is asked for, or read from standard input"},
    {"import",
     {1, {Share, Replace}, "import <dotenv file | -> [--share] [--replace]"},
     run_import,
     "one item per KEY=VALUE line of a dotenv file (\"-\": standard input), or every item of a file export\n"
     "      wrote (json), whole"},
    {"export",
     {0, {Format, Yes}, "export [--format json|dotenv] [--yes] [title...]", true},
     run_export,
     "writes every item (or the titled ones) in plain text to standard output, after the master password\n"
     "      and a confirmation at the terminal (--yes: none asked): json keeps every field for import,\n"
     "      dotenv only titles and values"},
    {"remove", {1, {}, "remove <title>"}, run_remove, "removes the item"},
    {"share",
     {1,
      {AutoAllow, RunOnly, Agent, AnyAgent},
      "share <title> [--auto-allow] [--run-only] [--agent A]... [--any-agent]"},
     run_share,
     "lets agents ask for the item (--auto-allow: handed out without asking; --run-only: its value only\n"
     "      for a program started by kestrune-mcp run, never in get_secret's answer; --agent A, repeatable:\n"
     "      only the agents named so, as their KESTRUNE_AGENT_NAME or confine --agent says; --any-agent:\n"
     "      every agent again)"},
    {"unshare",
     {1, {RunOnly}, "unshare <title> [--run-only]"},
     run_unshare,
     "stops agents from asking for the item (--run-only: only lifts run-only, the item stays shared)"},
    {"list", {0, {}, "list"}, run_list, "every item's title, sharing and category; never a value"},
    {"show", {1, {}, "show <title>"}, run_show, "prints the item's value"},
    {"agent-key",
     {0,
      {Replace, FullAccess, Print, Forget, NoRekey, Store},
      "agent-key [--replace] [--full-access] [--print | --forget | --store] [--no-rekey]"},
     run_agent_key,
     "makes the agent key an agent host uses, kept in the system's credential store (--print: printed instead, "
     "--forget: "
     "removed from the store, --store: a printed key put into it); sealed (opens only what you approve) unless\n"
     "      --full-access; a new agent key also makes a new data key (as rekey) unless --no-rekey"},
    {"passwd",
     {0, {NoRekey, KeepFullAccess}, "passwd [--no-rekey] [--keep-full-access]"},
     run_passwd,
     "a new master password, and a new data key (as rekey) unless --no-rekey"},
    {"rekey",
     {0, {KeepFullAccess}, "rekey [--keep-full-access]"},
     run_rekey,
     "a new data key: every item encrypted again; a full-access agent key is removed unless\n"
     "      --keep-full-access (then its key must be in KESTRUNE_AGENT_KEY)"},
}};

}  // namespace

const Command* find_command(std::string_view word) {
  for (const Command& command : kCommands) {
    if (command.word == word) return &command;
  }
  return nullptr;
}

std::string help_text() {
  std::string text =
      "kestrune-vault: make and keep your own vault and agent key for kestrune-mcp.\n"
      "\n"
      "usage: kestrune-vault <command> [operands] [options] [--vault <path>]\n"
      "(default KESTRUNE_VAULT, else vault.json in the current folder)\n"
      "\n";
  for (const Command& command : kCommands) {
    text += "  " + std::string(command.grammar.usage) + "\n      " + std::string(command.summary) + "\n";
  }
  text +=
      "\n"
      "The master password comes from KESTRUNE_PASSWORD or is asked at the terminal (also when values\n"
      "come through a pipe); an agent key never opens the vault here. Values and new passwords are\n"
      "never arguments: they are asked at the terminal without echo, or read from standard input.\n"
      "--replace on add and import changes the value of an item that exists (its id, its other\n"
      "fields and its sharing stay unless given); --share shares the item with agents; an empty value\n"
      "is refused unless --allow-empty.\n"
      "A sealed agent key (the default) opens only what you seal for it: the item list, the values you\n"
      "approve, and the values shared with --auto-allow. --full-access makes the older form, which opens\n"
      "the whole vault.\n"
      "A new data key (rekey, and passwd and agent-key as said above) shuts out whoever held the old\n"
      "one (an old full-access agent key, an old copy of the vault with the old password) from\n"
      "everything added or changed from then on; what they read before stays read.";
  return text;
}

}  // namespace kestrune::keeper
