// The server's tool handlers as a confined agent's broker uses them: every request is made as the
// agent the broker named, whatever KESTRUNE_AGENT_NAME says, and a session of "run" in the room
// is decided as run: recorded as run (its wait's end as run_wait), a secret shared for run only
// handed to the program. Over a stand-in source, for a new call, the same call decided again once
// its request was answered, and a wait that ended unanswered.
#include "mcp/serve.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audit/log.hpp"
#include "platform/clock.hpp"
#include "policy/grants.hpp"
#include "policy/pending.hpp"
#include "temp_dir.hpp"
#include "test_os.hpp"

namespace kestrune::mcp {
namespace {

constexpr std::string_view kValue = "the-value";

// One open item, shared for run only or not, whose value it releases on any basis.
class OneItem final : public pipeline::SecretSource {
 public:
  explicit OneItem(bool run_only) : run_only_(run_only) {}
  pipeline::SourceKind kind() const override { return pipeline::SourceKind::kVault; }
  std::expected<void, std::string> refresh() override { return {}; }
  std::expected<std::vector<std::string>, std::string> shared_names(const policy::PolicySnapshot&) override {
    return std::vector<std::string>{"db"};
  }
  pipeline::Standing standing(const policy::PolicySnapshot&, const std::string&) override {
    return {pipeline::Standing::Kind::kOpen, vault::AgentPolicy{.run_only = run_only_}};
  }
  pipeline::Release release(const std::string&, const std::string&, pipeline::Basis) override {
    std::string value(kValue);
    return {pipeline::Release::Kind::kValue, vault::SecretText::take(value), {}};
  }

 private:
  bool run_only_;
};

std::string record_of(const json::Value& r) {
  return r["agent"].get<std::string>() + "|" + r["tool"].get<std::string>() + "|" + r["result"].get<std::string>();
}

TEST(ServeTools, RequestsAreTheNamedAgentsAndARunSessionsAreRuns) {
  const testing::ScopedEnv claimed{"KESTRUNE_AGENT_NAME", "claimed-in-the-room"};
  const struct {
    const char* what;
    std::optional<std::string> fixed;  // the agent the broker names
    pipeline::Recipient recipient;
    bool run_only;
    ToolAnswer::Kind answered;
    std::vector<std::string> records;  // new call, end of its wait, a later wait that ended unanswered
  } rows[] = {
      {"a server a host started: the agent the environment names",
       std::nullopt,
       pipeline::Recipient::kAgent,
       false,
       ToolAnswer::Kind::kValue,
       {"claimed-in-the-room|get_secret|pending_confirmation", "claimed-in-the-room|get_secret_wait|granted",
        "claimed-in-the-room|get_secret_wait|cancelled"}},
      {"a host's session in the room",
       "broker-named",
       pipeline::Recipient::kAgent,
       false,
       ToolAnswer::Kind::kValue,
       {"broker-named|get_secret|pending_confirmation", "broker-named|get_secret_wait|granted",
        "broker-named|get_secret_wait|cancelled"}},
      {"a host's session asking for a secret for run only",
       "broker-named",
       pipeline::Recipient::kAgent,
       true,
       ToolAnswer::Kind::kRunOnly,
       {"broker-named|get_secret|pending_confirmation", "broker-named|get_secret_wait|run_only",
        "broker-named|get_secret_wait|cancelled"}},
      {"run in the room, a secret for run only",
       "broker-named",
       pipeline::Recipient::kProgram,
       true,
       ToolAnswer::Kind::kValue,
       {"broker-named|run|pending_confirmation", "broker-named|run_wait|granted", "broker-named|run_wait|cancelled"}},
  };
  // One folder for the table, so that the log's key is derived once.
  testing::TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ServeState state;
    state.vault_path = dir.file("vault.json");
    state.source = std::make_unique<OneItem>(row.run_only);
    state.agent = row.fixed;
    const ToolHandlers tools = tool_handlers(state, row.recipient);
    const std::string agent = row.fixed.value_or("claimed-in-the-room");
    ASSERT_TRUE(policy::save_grants(state.vault_path, {}));

    const SecretReply asked = tools.get_secret(json::Value(1), "db");
    ASSERT_TRUE(asked.answer.has_value());
    EXPECT_EQ(asked.answer->outcome, policy::Outcome::kPendingConfirmation);
    const auto queue = policy::load_pending(state.vault_path);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].agent, agent);
    EXPECT_EQ(queue[0].id, asked.request_id);
    EXPECT_FALSE(tools.ask_again(json::Value(1), "db", asked.request_id)) << "still queued: nothing yet";

    // The person approves it.
    ASSERT_TRUE(policy::save_grants(state.vault_path, {{"db", agent, platform::unix_now() + 600, asked.request_id}}));
    ASSERT_TRUE(policy::save_pending(state.vault_path, {}));
    const std::optional<SecretReply> again = tools.ask_again(json::Value(1), "db", asked.request_id);
    ASSERT_TRUE(again && again->answer);
    EXPECT_EQ(again->answer->kind, row.answered);
    EXPECT_EQ(again->answer->text == kValue, row.answered == ToolAnswer::Kind::kValue) << again->answer->text;

    tools.wait_ended("db", WaitEnd::kCancelled);
    const auto log = audit::load_audit(state.vault_path);
    ASSERT_GE(log.size(), 3u);
    std::vector<std::string> records;
    for (std::size_t i = log.size() - 3; i < log.size(); ++i) records.push_back(record_of(log[i]));
    EXPECT_EQ(records, row.records);
  }
}

}  // namespace
}  // namespace kestrune::mcp
