// Who the calling agent is, and which secret names it receives without grant or confirmation.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::policy {

// KESTRUNE_AGENT_NAME exactly as set (the empty value included), else "unknown-agent".
// Read anew at every call.
std::string resolve_agent_name();
// True iff KESTRUNE_AGENT_NAME is set (to anything, the empty value included).
bool agent_name_is_set();

// The names in KESTRUNE_AGENT_ALLOW: split at ",", each trimmed of Unicode white space, empty
// pieces dropped, order kept.
std::vector<std::string> env_allow_list();

// Whether `secret` is in the environment allow list or, failing that, in the configuration's
// `auto_allow`. Byte-exact; the requested name is not trimmed.
bool is_auto_allowed(const std::string& vault_path, std::string_view secret);

}  // namespace kestrune::policy
