#include "policy/identity.hpp"

#include "platform/env.hpp"
#include "text/display.hpp"
#include "text/utf8.hpp"

namespace kestrune::policy {
namespace {

constexpr std::string_view kUnknownAgent = "unknown-agent";

}  // namespace

std::string resolve_agent_name() {
  return platform::env_var("KESTRUNE_AGENT_NAME").value_or(std::string(kUnknownAgent));
}

bool agent_name_is_set() { return platform::env_var("KESTRUNE_AGENT_NAME").has_value(); }

std::string displayed_name(std::string_view name, bool quoted) {
  const std::string_view kept = text::utf8_prefix(name, kMaxAgentNameBytes);
  std::string out = quoted ? text::displayed_quoted(kept, true) : text::displayed_ascii(kept);
  if (kept.size() < name.size()) out += "\u2026(+" + std::to_string(name.size() - kept.size()) + " bytes)";
  return out;
}

bool agent_name_too_long() { return resolve_agent_name().size() > kMaxAgentNameBytes; }

std::vector<std::string> env_allow_list() {
  const std::string text = platform::env_var("KESTRUNE_AGENT_ALLOW").value_or(std::string());
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text::trim_white_space(
        std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!piece.empty()) names.emplace_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

}  // namespace kestrune::policy
