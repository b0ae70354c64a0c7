#include "audit_fixtures.hpp"

#include <string>

#include "audit/retention.hpp"
#include "audit/timestamp.hpp"
#include "platform/clock.hpp"

namespace kestrune::testing {

std::vector<json::Value> full_log_with_agent_at_limit(std::string_view agent, std::string_view other) {
  const std::string today = audit::utc_date_at(platform::unix_now()) + "T00:00:00Z";
  const auto call = [&](std::string_view who, std::string_view result) {
    return json::Value{{"agent", who}, {"result", result}, {"secret", "db"}, {"tool", "get_secret"}, {"ts", today}};
  };
  std::vector<json::Value> log;
  for (int i = 0; i < 3; ++i) log.push_back(call(agent, "granted"));
  for (int i = 0; i < 3; ++i) log.push_back(call(other, "not_found"));
  while (log.size() < audit::kMaxAuditRecords) log.push_back(call(other, "rate_limited"));
  return log;
}

}  // namespace kestrune::testing
