#include "mcp/serve.hpp"

#include "audit/prefetch.hpp"
#include "mcp/get_secret.hpp"
#include "mcp/list_secrets.hpp"
#include "mcp/loop.hpp"
#include "mcp/serve_state.hpp"
#include "policy/config.hpp"
#include "vault/unlock.hpp"

namespace kestrune::mcp {

std::expected<void, std::string> serve_mcp(const std::string& vault_path) {
  ServeState state;
  state.vault_path = vault_path;
  // The audit log's key is derived on another core while the vault's is derived here.
  audit::prefetch_audit(vault_path);
  // Decided once: a change of password, bridge switch or token file applies at the next start.
  state.source = policy::use_bridge(vault_path) ? SecretSource::kBridge : SecretSource::kVault;
  if (state.source == SecretSource::kVault) {
    auto unlocked = vault::open_vault(vault_path);
    if (!unlocked) return std::unexpected(std::move(unlocked.error()));
    state.vault = std::move(*unlocked);
    state.items = std::async(std::launch::async, [&unlocked = *state.vault] { return vault::ItemIndex::build(unlocked); });
  }

  ToolHandlers tools;
  tools.list_secrets = [&state](const json::Value& id) { return handle_list_secrets(state, id); };
  tools.get_secret = [&state](const json::Value& id, const std::string& name) {
    return handle_get_secret(state, id, name);
  };
  run_mcp_loop(tools);

  audit::settle_audit_prefetch();
  if (state.items.valid()) state.items.wait();
  state.vault.reset();  // wipes the data key
  return {};
}

}  // namespace kestrune::mcp
