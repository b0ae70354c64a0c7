#include "mcp/serve.hpp"

#include "audit/prefetch.hpp"
#include "mcp/get_secret.hpp"
#include "mcp/list_secrets.hpp"
#include "pipeline/answer_wait.hpp"
#include "pipeline/open_source.hpp"
#include "policy/pending.hpp"

namespace kestrune::mcp {

ToolHandlers tool_handlers(ServeState& state, pipeline::Recipient recipient) {
  ToolHandlers tools;
  tools.list_secrets = [&state](const json::Value& id) { return handle_list_secrets(state, id); };
  tools.get_secret = [&state, recipient](const json::Value& id, const std::string& name) {
    return handle_get_secret(state, id, name, recipient);
  };
  tools.ask_again = [&state, recipient](const json::Value& id, const std::string& name, const std::string& request_id) {
    return ask_get_secret_again(state, id, name, request_id, recipient);
  };
  tools.wait_ended = [&state, recipient](const std::string& name, WaitEnd end) {
    record_wait_end(state, name, end, recipient);
  };
  // Advisory, like the queue it is written into: a failure to write it changes no answer.
  tools.wait_marked = [&state](const std::string& request_id, std::uint64_t until) {
    (void)policy::mark_waiting(state.vault_path, request_id, until);
  };
  return tools;
}

std::expected<void, std::string> serve_mcp(const std::string& vault_path) {
  ServeState state;
  state.vault_path = vault_path;
  auto source = pipeline::open_secret_source(vault_path);
  if (!source) return std::unexpected(std::move(source.error()));
  state.source = std::move(*source);
  // Only now, one derivation at a time: the log's key is made ready while the agent starts up.
  audit::prefetch_audit(vault_path);

  const ToolHandlers tools = tool_handlers(state);
  run_mcp_loop(tools, pipeline::answers_folder(vault_path));

  audit::settle_audit_prefetch();
  state.source.reset();  // wipes the data key
  return {};
}

}  // namespace kestrune::mcp
