#include "keeper/arguments.hpp"

#include <algorithm>
#include <array>

#include "policy/vault_location.hpp"

namespace kestrune::keeper {
namespace {

struct OptionName {
  std::string_view text;
  Option option;
  bool takes_value;
};

constexpr std::array<OptionName, 18> kOptionNames{{
    {"--username", Option::Username, true},
    {"--url", Option::Url, true},
    {"--notes", Option::Notes, true},
    {"--share", Option::Share, false},
    {"--replace", Option::Replace, false},
    {"--allow-empty", Option::AllowEmpty, false},
    {"--full-access", Option::FullAccess, false},
    {"--auto-allow", Option::AutoAllow, false},
    {"--print", Option::Print, false},
    {"--forget", Option::Forget, false},
    {"--no-rekey", Option::NoRekey, false},
    {"--keep-full-access", Option::KeepFullAccess, false},
    {"--run-only", Option::RunOnly, false},
    {"--store", Option::Store, false},
    {"--agent", Option::Agent, true},
    {"--any-agent", Option::AnyAgent, false},
    {"--format", Option::Format, true},
    {"--yes", Option::Yes, false},
}};

void set_option(Arguments& out, Option option, std::string value) {
  switch (option) {
    case Option::Username: out.username = std::move(value); break;
    case Option::Url: out.url = std::move(value); break;
    case Option::Notes: out.notes = std::move(value); break;
    case Option::Share: out.share = true; break;
    case Option::Replace: out.replace = true; break;
    case Option::AllowEmpty: out.allow_empty = true; break;
    case Option::FullAccess: out.full_access = true; break;
    case Option::AutoAllow: out.auto_allow = true; break;
    case Option::Print: out.print = true; break;
    case Option::Forget: out.forget = true; break;
    case Option::NoRekey: out.no_rekey = true; break;
    case Option::KeepFullAccess: out.keep_full_access = true; break;
    case Option::RunOnly: out.run_only = true; break;
    case Option::Store: out.store = true; break;
    case Option::Agent: out.agents.push_back(std::move(value)); break;
    case Option::AnyAgent: out.any_agent = true; break;
    case Option::Format: out.format = std::move(value); break;
    case Option::Yes: out.yes = true; break;
  }
}

}  // namespace

std::expected<Arguments, std::string> parse_arguments(std::string_view word, const std::vector<std::string>& rest,
                                                      const Grammar& grammar) {
  Arguments out;
  out.word = word;
  out.vault_path = policy::default_vault_path();
  bool options_ended = false;
  bool vault_given = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    if (options_ended || !arg.starts_with("--")) {
      out.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const auto named = std::ranges::find(kOptionNames, std::string_view(arg), &OptionName::text);
    const bool is_vault = arg == "--vault";
    const bool allowed = is_vault || (named != kOptionNames.end() &&
                                      std::ranges::find(grammar.options, named->option) != grammar.options.end());
    if (!allowed) return std::unexpected("unknown option " + arg + " for " + std::string(word));
    if (is_vault || named->takes_value) {
      if (i + 1 == rest.size()) return std::unexpected("option " + arg + " needs a value");
      std::string value = rest[++i];
      if (is_vault) {
        // The first one counts, as for kestrune-mcp, so both programs agree on one command line.
        if (!vault_given) out.vault_path = std::move(value);
        vault_given = true;
      } else {
        set_option(out, named->option, std::move(value));
      }
    } else {
      set_option(out, named->option, {});
    }
  }
  if (grammar.more_operands ? out.operands.size() < grammar.operands : out.operands.size() != grammar.operands) {
    return std::unexpected("usage: kestrune-vault " + std::string(grammar.usage) + " [--vault <path>]");
  }
  return out;
}

}  // namespace kestrune::keeper
