// "list": the names the agent of KESTRUNE_AGENT_NAME can see (as "get" asks for them), asked of the source the server
// would open (the desktop application, the vault, or what was sealed to a sealed agent key). Unlike the list_secrets
// tool it writes no audit record, and a desktop application that cannot be reached is an error.
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "pipeline/open_source.hpp"
#include "policy/snapshot.hpp"

namespace kestrune::cli {

int run_list(const Invocation& invocation) {
  const std::string& vault_path = invocation.vault_path;
  auto source = pipeline::open_secret_source(vault_path);
  if (!source) return fail(source.error());
  const auto names = (*source)->shared_names(policy::read_policy(vault_path));
  if (!names) return fail(names.error());
  for (const std::string& name : *names) print_line(displayed(name));
  return kExitOk;
}

}  // namespace kestrune::cli
