#include "mcp/list_secrets.hpp"

#include "audit/log.hpp"
#include "json/writer.hpp"
#include "mcp/protocol.hpp"
#include "policy/identity.hpp"
#include "policy/outcome.hpp"

namespace kestrune::mcp {
namespace {

// {"secrets":[...]} as write_compact writes it, straight from the names: a vault's 100,000 names
// are not made a JSON document of 100,000 values first.
std::string secrets_text(const std::vector<std::string>& names) {
  std::size_t size = 16;
  for (const std::string& name : names) size += name.size() + 3;
  std::string text;
  text.reserve(size);
  text += R"({"secrets":[)";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ',';
    if (json::is_plain_string(names[i])) {
      text.append(1, '"').append(names[i]).append(1, '"');
    } else {
      json::append_quoted(text, names[i]);
    }
  }
  text += "]}";
  return text;
}

}  // namespace

json::Value handle_list_secrets(ServeState& state, const json::Value& id) {
  if (auto ready = state.source->refresh(); !ready) return rpc_error(id, kInternalError, ready.error());
  const std::vector<std::string> names = state.source->shared_names(state.vault_path);
  (void)audit::append_audit(state.vault_path, audit::audit_record(policy::resolve_agent_name(), "list_secrets", "-",
                                                                  policy::outcome_code(policy::Outcome::kGranted)));
  return tool_text_result(id, secrets_text(names));
}

}  // namespace kestrune::mcp
