// Audit logs built by code, for the tests of the daily limit and of the log's bound.
#pragma once
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace kestrune::testing {

// A full log (audit::kMaxAuditRecords get_secret records, all of today, UTC): `agent` at a limit
// of 3 with three granted calls first, then `other`'s three not_found calls and as many of its
// calls refused for the limit (rate_limited) as fill the log.
std::vector<json::Value> full_log_with_agent_at_limit(std::string_view agent, std::string_view other);

}  // namespace kestrune::testing
