// The command line of kestrune-vault: a command word, its operands, and the options it takes.
// Nothing secret is ever an argument: values and passwords come from the terminal, standard input
// or KESTRUNE_PASSWORD.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::keeper {

// Options beyond --vault, which every command takes.
enum class Option {
  Username,
  Url,
  Notes,
  Share,
  Replace,
  AllowEmpty,
  FullAccess,
  AutoAllow,
  Print,
  Forget,
  NoRekey,
  KeepFullAccess,
  RunOnly,
  Store,
  Agent,
  AnyAgent,
  Format,
  Yes
};

struct Arguments {
  std::string word;
  std::vector<std::string> operands;
  std::string vault_path;  // --vault, else KESTRUNE_VAULT, else vault.json (policy::default_vault_path)
  std::optional<std::string> username;
  std::optional<std::string> url;
  std::optional<std::string> notes;
  bool share = false;
  bool replace = false;
  bool allow_empty = false;
  bool full_access = false;           // agent-key: the form that unwraps the data key
  bool auto_allow = false;            // share: handed out without asking
  bool print = false;                 // agent-key: printed instead of stored in the credential store
  bool forget = false;                // agent-key: the stored key removed from the credential store
  bool store = false;                 // agent-key: a printed key put into the credential store
  bool no_rekey = false;              // passwd, agent-key: the data key stays
  bool keep_full_access = false;      // rekey, passwd: a full-access agent key is wrapped again, not removed
  bool run_only = false;              // share: the value only for "kestrune-mcp run"; unshare: that lifted
  std::vector<std::string> agents;    // share --agent, each time given: the only agents it is shared with
  bool any_agent = false;             // share: the list of agents lifted
  std::optional<std::string> format;  // export: "json" or "dotenv"
  bool yes = false;                   // export: no confirmation asked
};

// What a command word accepts.
struct Grammar {
  std::size_t operands = 0;
  std::vector<Option> options;
  std::string_view usage;      // "add <title> [--username U] ..."
  bool more_operands = false;  // `operands` is the least number; any more may follow (export's titles)
};

// Splits `args` (without the program's path) after the command word. "--" ends the options, so a
// title may start with "--". The first "--vault" names the vault, as for kestrune-mcp. Errors: an option not in
// `grammar`, an option without its value, or the wrong number of operands (the text then shows the usage).
std::expected<Arguments, std::string> parse_arguments(std::string_view word, const std::vector<std::string>& rest,
                                                      const Grammar& grammar);

}  // namespace kestrune::keeper
