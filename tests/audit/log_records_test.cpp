// The log's records as a process holds them: whatever text is read, and whatever was held
// before, the same records, text and counts come out as parsing the text afresh gives.
#include "audit/log_records.hpp"

#include <gtest/gtest.h>

#include <random>

#include "audit/log.hpp"
#include "json/writer.hpp"
#include "policy/daily_limit.hpp"

namespace kestrune::audit {
namespace {

json::Value call(std::string_view agent, std::string_view tool, std::size_t n, std::string_view result = "granted",
                 std::string_view ts = "2024-03-01T09:00:00Z") {
  return {{"agent", agent}, {"result", result}, {"secret", std::to_string(n)}, {"tool", tool}, {"ts", ts}};
}

std::vector<json::Value> calls(std::size_t from, std::size_t to) {
  std::vector<json::Value> records;
  for (std::size_t n = from; n < to; ++n)
    records.push_back(call(n % 3 ? "ann" : "bob", n % 4 ? "get_secret" : "run", n));
  return records;
}

// What LogRecords must agree with: the records parse_log_text finds, the text log_text makes of
// them, and the daily count over them.
void expect_as_parsed(const LogRecords& held, std::string_view text) {
  const std::vector<json::Value> parsed = parse_log_text(text);
  EXPECT_EQ(held.values(), parsed);
  EXPECT_EQ(held.size(), parsed.size());
  EXPECT_EQ(held.text(), log_text(parsed));
  for (const std::string_view agent : {"ann", "bob", "cy"}) {
    for (const std::size_t window : {std::size_t{2}, std::size_t{20000}}) {
      EXPECT_EQ(held.count(agent, "2024-03-01", window),
                policy::count_daily_requests(
                    std::vector<json::Value>(parsed.end() - std::min(parsed.size(), window), parsed.end()), agent,
                    "2024-03-01"))
          << agent << " over " << window;
    }
  }
}

TEST(LogRecords, ReadAfterWhatWasHeldGivesWhatParsingAfreshGives) {
  const LogRecords held = LogRecords::of(calls(0, 8));
  const std::string base = held.text();
  const auto without = [&](std::initializer_list<std::size_t> gone) {
    std::vector<json::Value> records = calls(0, 8);
    for (auto it = gone.end(); it != gone.begin();) records.erase(records.begin() + static_cast<long>(*--it));
    return log_text(records);
  };
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"the same text", base},
      {"extended by another process", base + log_text(calls(8, 11))},
      {"its oldest records cut and new ones added", without({0, 1}) + log_text(calls(8, 9))},
      {"records cut from the middle, as the trimming does", without({2, 5}) + log_text(calls(8, 10))},
      {"a line held twice over", base + log_text(calls(7, 8))},
      {"nothing held in it", log_text(calls(20, 24))},
      {"empty", ""},
      {"keys out of order and a carriage return",
       base + R"({"ts":"2024-03-01T09:00:00Z","tool":"get_secret","secret":"x","result":"granted","agent":"cy"})" +
           "\r\n"},
      {"lines that are not records", "\n  \nnot json\n" + base + "[1,2]\n7\n{\"k\":1,\"k\":2}\n"},
      {"no final line feed", base + json::write_compact(call("cy", "get_secret", 9))},
      {"a held line with white space around it", " " + base.substr(0, base.find('\n')) + "\t\n" + base},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_as_parsed(LogRecords::read(c.text, &held), c.text);
    expect_as_parsed(LogRecords::read(c.text), c.text);
  }
}

// Many rounds of what other writers do to the log between two reads of this process: append,
// cut, rewrite a line in another form. The records held then are always those of the text.
TEST(LogRecords, FollowsALogChangedAtRandomBetweenReads) {
  std::mt19937 random(41);
  std::vector<json::Value> records = calls(0, 30);
  LogRecords held = LogRecords::read(log_text(records));
  for (int round = 0; round < 200; ++round) {
    for (int change = static_cast<int>(random() % 4); change >= 0; --change) {
      switch (random() % 3) {
        case 0: records.push_back(call("cy", "get_secret", random() % 1000)); break;
        case 1:
          if (!records.empty()) records.erase(records.begin() + static_cast<long>(random() % records.size()));
          break;
        default: break;
      }
    }
    std::string text = log_text(records);
    if (round % 7 == 0) text.insert(0, "\n");  // not as log_text writes it: built, not taken over
    held = LogRecords::read(text, &held);
    ASSERT_NO_FATAL_FAILURE(expect_as_parsed(held, text)) << "round " << round;
  }
}

TEST(LogRecords, AppendingAndTrimmingKeepTheTextAndTheCountsAsTheRecordsAre) {
  std::vector<json::Value> records;
  for (std::size_t n = 0; n < kMaxAuditRecords; ++n) {
    records.push_back(n % 2 ? call("ann", "list_secrets", n) : call("bob", "get_secret", n, "rate_limited"));
  }
  LogRecords held = LogRecords::of(records);
  for (std::size_t n = 0; n < 50; ++n) {
    const json::Value added = call("cy", "get_secret", n);
    held.append(added);
    held.trim_to_window("2024-03-01");
    records.push_back(added);
    trim_to_window(records, "2024-03-01");
  }
  expect_as_parsed(held, log_text(records));

  // Cut by the rules of the count until the text fits, as every write of the log is.
  LogRecords bounded = LogRecords::of(records);
  bounded.bound_text("2024-03-01", 100'000);
  EXPECT_LE(bounded.text().size(), 100'000u);
  EXPECT_GT(bounded.text().size(), 80'000u) << "cut far below the bound";
  EXPECT_EQ(bounded.count("cy", "2024-03-01", kMaxAuditRecords), 50u) << "the counted calls stay";
}

}  // namespace
}  // namespace kestrune::audit
