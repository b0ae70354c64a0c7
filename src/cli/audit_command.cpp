// "audit": who received which secret when, from the encrypted log, oldest first, filtered.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "audit/log.hpp"
#include "cli/commands.hpp"
#include "cli/operands.hpp"
#include "cli/output.hpp"
#include "json/writer.hpp"

namespace kestrune::cli {
namespace {

constexpr std::string_view kUsage =
    "usage: audit [--agent NAME] [--secret NAME] [--result CODE] [--since YYYY-MM-DD] [--last N] [--json]";

// The record's members in the order of the printed line.
constexpr std::array<std::string_view, 5> kLineFields{"ts", "agent", "tool", "secret", "result"};

struct AuditQuery {
  std::optional<std::string> agent;
  std::optional<std::string> secret;
  std::optional<std::string> result;
  std::optional<std::string> since;  // YYYY-MM-DD
  std::optional<std::uint64_t> last;
  bool json = false;
};

bool is_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  const int day = (text[8] - '0') * 10 + (text[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// The filters as given; nothing when a date or a count is not one.
std::optional<AuditQuery> read_query(const ParsedArguments& arguments) {
  AuditQuery query;
  query.agent = arguments.value("--agent");
  query.secret = arguments.value("--secret");
  query.result = arguments.value("--result");
  query.since = arguments.value("--since");
  if (query.since && !is_date(*query.since)) return std::nullopt;
  if (const auto last = arguments.value("--last")) {
    query.last = parse_unsigned(*last);
    if (!query.last) return std::nullopt;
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
  if (!query.since) return true;
  // The first ten characters of `ts` are the UTC date; same-width dates compare as texts.
  const auto ts = string_member(record, "ts");
  return ts && ts->size() >= 10 && ts->substr(0, 10) >= *query.since;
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
      line += displayed(*value);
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
  const std::optional<AuditQuery> query = read_query(invocation.arguments);
  if (!query) return fail(kUsage);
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
