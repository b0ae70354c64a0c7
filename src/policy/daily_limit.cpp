#include "policy/daily_limit.hpp"

#include "audit/log.hpp"
#include "audit/retention.hpp"
#include "audit/timestamp.hpp"
#include "platform/clock.hpp"
#include "policy/config.hpp"

namespace kestrune::policy {

std::string utc_date_string_at(std::uint64_t unix_seconds) { return audit::utc_date_at(unix_seconds); }

std::string utc_date_string() { return utc_date_string_at(platform::unix_now()); }

std::uint64_t count_daily_requests(const std::vector<json::Value>& records, std::string_view agent,
                                   std::string_view date) {
  const std::size_t first = records.size() > kDailyLimitWindow ? records.size() - kDailyLimitWindow : 0;
  std::uint64_t count = 0;
  for (std::size_t i = first; i < records.size(); ++i) {
    if (audit::counted_agent(records[i], date) == agent) ++count;
  }
  return count;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> check_daily_limit(const std::string& vault_path,
                                                                         std::string_view agent) {
  return check_daily_limit(vault_path, load_config(vault_path), agent);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> check_daily_limit(const std::string& vault_path,
                                                                         const AgentConfig& config,
                                                                         std::string_view agent) {
  const std::uint64_t limit = config.daily_limit;
  if (limit == 0) return std::nullopt;
  const std::string today = utc_date_string();
  const std::uint64_t count = audit::count_logged_calls(vault_path, agent, today, kDailyLimitWindow);
  if (count >= limit) return std::pair{count, limit};
  return std::nullopt;
}

}  // namespace kestrune::policy
