// Denials: a human's "no" to one agent for one secret, barring new requests for a cooldown; kept in
// "agent-denials.json" beside the vault.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::policy {

struct Denial {
  std::string secret;
  std::string agent;
  std::uint64_t expires_at = 0;  // live while strictly greater than the current time
  // The request whose denial this is ("explain" tells what became of it); empty in a denial made
  // before it was kept, and written only when set.
  std::string request_id = {};

  bool operator==(const Denial&) const = default;
};

// The denials in file order; empty when the file is missing or any record is bad. Never fails.
std::vector<Denial> load_denials(const std::string& vault_path);

// Fails with "write denials: " and the system's text.
std::expected<void, std::string> save_denials(const std::string& vault_path, const std::vector<Denial>& denials);

// Seconds left (at least 1) of the first denial in file order of this secret for this agent that
// is live at `now`; nothing when there is none.
std::optional<std::uint64_t> remaining_cooldown(const std::vector<Denial>& denials, std::string_view secret,
                                                std::string_view agent, std::uint64_t now);

// The clock first, then the file: remaining_cooldown at the current time.
std::optional<std::uint64_t> cooldown_remaining(const std::string& vault_path, std::string_view secret,
                                                std::string_view agent);

}  // namespace kestrune::policy
