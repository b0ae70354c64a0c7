// "list": the names agents can see, from the desktop application or from the vault. Unlike the
// list_secrets tool it writes no audit record.
#include "bridge/operations.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "policy/config.hpp"
#include "policy/shared_titles.hpp"
#include "vault/unlock.hpp"

namespace kestrune::cli {

int run_list(const Invocation& invocation) {
  const std::string& vault_path = invocation.vault_path;
  std::vector<std::string> names;
  if (policy::use_bridge(vault_path)) {
    auto listed = bridge::bridge_list(vault_path);
    if (!listed) return fail(listed.error());
    names = std::move(*listed);
  } else {
    auto unlocked = vault::open_vault(vault_path);
    if (!unlocked) return fail(unlocked.error());
    names = policy::list_shared_titles(*unlocked, policy::load_config(vault_path));
  }
  for (const std::string& name : names) print_line(displayed(name));
  return kExitOk;
}

}  // namespace kestrune::cli
