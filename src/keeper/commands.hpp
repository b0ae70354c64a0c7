// The command words of kestrune-vault and what each runs. A command prints its own output and
// returns the process's exit status.
#pragma once
#include <optional>
#include <string_view>

#include "keeper/arguments.hpp"

namespace kestrune::keeper {

using CommandFn = int (*)(const Arguments&);

struct Command {
  std::string_view word;
  Grammar grammar;
  CommandFn run;
  std::string_view summary;  // one line of --help
};

// The command for `word` (exact), or nothing.
const Command* find_command(std::string_view word);

// The text of --help.
std::string help_text();

int run_create(const Arguments& args);
int run_add(const Arguments& args);
int run_import(const Arguments& args);
int run_export(const Arguments& args);
int run_remove(const Arguments& args);
int run_share(const Arguments& args);
int run_unshare(const Arguments& args);
int run_list(const Arguments& args);
int run_show(const Arguments& args);
int run_agent_key(const Arguments& args);
int run_passwd(const Arguments& args);
int run_rekey(const Arguments& args);

}  // namespace kestrune::keeper
