// "audit": who received which secret when, from the encrypted log, oldest first, filtered.
#include <algorithm>
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "audit/log.hpp"
#include "cli/command.hpp"
#include "cli/commands.hpp"
#include "cli/operands.hpp"
#include "cli/output.hpp"
#include "json/writer.hpp"
#include "pipeline/answer_wait.hpp"
#include "policy/identity.hpp"
#include "policy/outcome.hpp"

namespace kestrune::cli {
namespace {

// The record's members in the order of the printed line.
constexpr std::array<std::string_view, 5> kLineFields{"ts", "agent", "tool", "secret", "result"};

struct AuditQuery {
  std::optional<std::string> agent;
  std::optional<std::string> secret;
  std::optional<std::string> result;
  std::optional<std::string> since;  // YYYY-MM-DD
  std::optional<std::string> until;  // YYYY-MM-DD
  std::optional<std::uint64_t> last;
  bool json = false;
};

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A day of the calendar written YYYY-MM-DD: 2024-02-29 is one, 2023-02-29 and 2024-04-31 are not.
bool is_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const auto number = [&](std::size_t from, std::size_t digits) {
    int value = 0;
    for (std::size_t i = from; i < from + digits; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int year = number(0, 4);
  const int month = number(5, 2);
  const int day = number(8, 2);
  if (month < 1 || month > 12 || day < 1) return false;
  constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int days = month == 2 && is_leap_year(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
  return day <= days;
}

// The results a record may carry: every outcome of a call, the human's decisions' "ok", and an
// approval the lease limit refused.
std::vector<std::string_view> known_results() {
  std::vector<std::string_view> codes;
  for (const policy::Outcome outcome : policy::kAllOutcomes) codes.push_back(policy::outcome_code(outcome));
  for (const pipeline::WaitEnded end : pipeline::kAllWaitEnds) codes.push_back(pipeline::wait_end_code(end));
  codes.push_back(audit::kDecisionResult);
  codes.push_back(audit::kLeaseLimitResult);
  return codes;
}

std::string joined(const std::vector<std::string_view>& words) {
  std::string text;
  for (const std::string_view word : words) {
    if (!text.empty()) text += ", ";
    text += word;
  }
  return text;
}

// The filters as given, or what is wrong with one of them.
std::expected<AuditQuery, std::string> read_query(const ParsedArguments& arguments) {
  AuditQuery query;
  query.agent = arguments.value("--agent");
  query.secret = arguments.value("--secret");
  query.result = arguments.value("--result");
  if (query.result) {
    const auto codes = known_results();
    if (std::find(codes.begin(), codes.end(), *query.result) == codes.end()) {
      return std::unexpected("option --result takes one of " + joined(codes) + "; not " + *query.result);
    }
  }
  for (const auto& [option, date] : {std::pair{"--since", &query.since}, std::pair{"--until", &query.until}}) {
    *date = arguments.value(option);
    if (*date && !is_date(**date)) {
      return std::unexpected("option " + std::string(option) + " takes a day of the calendar, YYYY-MM-DD, not " +
                             **date);
    }
  }
  if (const auto last = arguments.value("--last")) {
    query.last = parse_unsigned(*last);
    if (!query.last) return std::unexpected("option --last takes a number of records, not " + *last);
  }
  query.json = arguments.has("--json");
  return query;
}

std::optional<std::string> string_member(const json::Value& record, std::string_view key) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool matches(const json::Value& record, const AuditQuery& query) {
  const auto equal = [&](std::string_view key, const std::optional<std::string>& wanted) {
    return !wanted || string_member(record, key) == wanted;
  };
  if (!equal("agent", query.agent) || !equal("secret", query.secret) || !equal("result", query.result)) return false;
  if (!query.since && !query.until) return true;
  // The first ten characters of `ts` are the UTC date; same-width dates compare as texts.
  const auto ts = string_member(record, "ts");
  if (!ts || ts->size() < 10) return false;
  const std::string day = ts->substr(0, 10);
  return (!query.since || day >= *query.since) && (!query.until || day <= *query.until);
}

// "{ts} {agent} {tool} {secret} {result}", or the record's compact JSON when it is not an object
// of exactly those five strings.
std::string record_line(const json::Value& record) {
  if (record.is_object() && record.size() == kLineFields.size()) {
    std::string line;
    for (const std::string_view key : kLineFields) {
      const auto value = string_member(record, key);
      if (!value) return displayed(json::write_compact(record));
      if (!line.empty()) line += ' ';
      // The agent as every line shows it: a look-alike or padded name is the agent's own choice.
      line += key == "agent" ? policy::displayed_name(*value) : displayed(*value);
    }
    return line;
  }
  return displayed(json::write_compact(record));
}

std::string unopenable_text(const std::string& file) {
  return "audit log " + file + " cannot be opened: it was written under another user, computer or vault path";
}

}  // namespace

int run_audit(const Invocation& invocation) {
  const auto query = read_query(invocation.arguments);
  if (!query) return usage_error("audit", query.error());
  const audit::AuditHistory history = audit::read_audit_history(invocation.vault_path);
  if (history.state == audit::AuditHistory::State::kUnopenable) return fail(unopenable_text(history.file));

  std::vector<const json::Value*> shown;
  for (const json::Value& record : history.records) {
    if (matches(record, *query)) shown.push_back(&record);
  }
  if (query->last && *query->last < shown.size()) {
    shown.erase(shown.begin(), shown.end() - static_cast<std::ptrdiff_t>(*query->last));
  }
  for (const json::Value* record : shown) print_line(query->json ? json::write_compact(*record) : record_line(*record));
  // The history before a move is not lost, only not readable here: say where it is.
  for (const std::string& moved : audit::moved_aside_logs(invocation.vault_path)) {
    print_error_line("note: an earlier audit log that could not be opened was kept as " + displayed(moved));
  }
  return kExitOk;
}

}  // namespace kestrune::cli
