// Who the calling agent is, and the secret names KESTRUNE_AGENT_ALLOW hands out without asking
// (policy/snapshot.hpp asks both lists).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::policy {

// KESTRUNE_AGENT_NAME exactly as set (the empty value included), else "unknown-agent".
// Read anew at every call.
std::string resolve_agent_name();
// True iff KESTRUNE_AGENT_NAME is set (to anything, the empty value included).
bool agent_name_is_set();

// The longest agent name, in bytes: enough for any real name, too short to pad a line with
// spaces until a person asked to approve a request reads another one.
inline constexpr std::size_t kMaxAgentNameBytes = 64;
inline constexpr std::string_view kAgentNameTooLongText = "KESTRUNE_AGENT_NAME is longer than 64 bytes";

// An agent name or a request id as every line a person reads shows it ("pending", "grants",
// "audit", the lines of "watch" and of the approver), and, `quoted`, as an approval lays it out
// (approval_text.hpp): text::displayed_ascii, or text::displayed_quoted(..., true), so that every
// letter beyond ASCII shows as "\u...." ("cl\u0430ude" never reads as "claude"); beyond
// kMaxAgentNameBytes cut at a character boundary and followed, after the closing quote, by
// "…(+N bytes)" for the N bytes not shown, so that a padded name cannot push the rest of the
// line out of sight.
std::string displayed_name(std::string_view name, bool quoted = false);

// Returns true iff resolve_agent_name() is longer than kMaxAgentNameBytes: the server, "get" and
// "run" then refuse to start, so that no request of theirs carries such a name.
bool agent_name_too_long();

// The names in KESTRUNE_AGENT_ALLOW: split at ",", each trimmed of Unicode white space, empty
// pieces dropped, order kept.
std::vector<std::string> env_allow_list();

}  // namespace kestrune::policy
