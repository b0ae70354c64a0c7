// The two orders of the secret request decision, the server's and the console's, over a stand-in
// source and a policy snapshot fixed by each row: each row is a policy, a request and what must
// come of it (the outcome, the message, the request queued or not, the value, and the one audit
// record), for a new call and for the same call decided again at the end of its wait. The stores a decision reads
// besides its snapshot (grants, denials, the queue, the log) lie in one folder for the whole table, so the log's key is
// derived once.
#include "pipeline/decide.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "audit/log.hpp"
#include "pipeline/answer_wait.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "policy/daily_limit.hpp"
#include "policy/denials.hpp"
#include "policy/grants.hpp"
#include "policy/pending.hpp"
#include "temp_dir.hpp"

namespace kestrune::pipeline {
namespace {

constexpr std::string_view kValue = "the-value";

// A source told what it knows of the name and what it releases; it remembers what it was asked.
class StandinSource final : public SecretSource {
 public:
  SourceKind kind_ = SourceKind::kVault;
  Standing::Kind standing_ = Standing::Kind::kOpen;
  bool run_only_ = false;                           // the item is shared for run only
  Release::Kind releases_ = Release::Kind::kValue;  // on a basis it holds a value for
  std::string error_;                               // kCategory or kFailed: the application's text
  std::vector<Basis> nothing_for_;                  // bases it holds no value for (a sealed key)
  std::expected<void, std::string> refreshed_;
  std::vector<Basis> released;  // the bases asked for, in order
  std::vector<std::string> looked_up;

  SourceKind kind() const override { return kind_; }
  std::expected<void, std::string> refresh() override { return refreshed_; }
  std::expected<std::vector<std::string>, std::string> shared_names(const policy::PolicySnapshot&) override {
    return std::vector<std::string>{};
  }
  Standing standing(const policy::PolicySnapshot&, const std::string& name) override {
    looked_up.push_back(name);
    return {standing_, vault::AgentPolicy{.run_only = run_only_}};
  }
  Release release(const std::string&, const std::string&, Basis basis) override {
    released.push_back(basis);
    if (std::ranges::find(nothing_for_, basis) != nothing_for_.end()) return {};
    std::string value(kValue);
    if (releases_ == Release::Kind::kValue) return {Release::Kind::kValue, vault::SecretText::take(value), {}};
    return {releases_, {}, error_};
  }
};

// What the source offers for the name asked.
struct Offer {
  SourceKind kind = SourceKind::kVault;
  Standing::Kind standing = Standing::Kind::kOpen;
  bool run_only = false;
  Release::Kind releases = Release::Kind::kValue;
  std::string error = {};
  std::vector<Basis> nothing_for = {};
};

// The policy around the request: the snapshot's and what the stores hold for the row's agent.
struct Policy {
  bool env_listed = false;  // the name is in KESTRUNE_AGENT_ALLOW
  bool auto_allow = false;  // ... in the configuration's auto_allow
  bool grant = false;       // a live grant of it to the agent
  bool denial = false;      // a running denial of it to the agent (600 s)
  bool at_limit = false;    // daily_limit 1, and one counted record of the agent today
  bool strict = false;      // process_check strict, and the test's parent not allowed
  // The request's kind: the value would go to a program "run" starts (the server's order), and
  // the call is decided again at the end of its wait (decide_after_wait).
  bool program = false;
  bool end_of_wait = false;
};

struct Row {
  const char* what;
  Offer offer;
  Policy policy;
  Outcome outcome;
  std::string message;               // "{id}": the queued request's id; "{s}": the cooldown's seconds
  std::vector<Basis> released = {};  // the bases the source was asked to release, in order
  std::string name = "db";
};

using K = Standing::Kind;
const Offer kAbsent{.standing = K::kAbsent};
const Offer kNotShared{.standing = K::kNotShared};
const Offer kNotForAgent{.standing = K::kNotForAgent};
const Offer kClosed{.standing = K::kClosedCategory};
const Offer kOpen{};
const Offer kRunOnly{.run_only = true};
const Offer kNotSharedRunOnly{.standing = K::kNotShared, .run_only = true};
const Offer kClosedRunOnly{.standing = K::kClosedCategory, .run_only = true};
const Offer kRunOnlySealedNothing{.run_only = true, .nothing_for = {Basis::kAutoAllowed, Basis::kGrant}};
const Offer kSealedNothing{.nothing_for = {Basis::kAutoAllowed, Basis::kGrant}};
const Offer kClosedSealedNothing{.standing = K::kClosedCategory, .nothing_for = {Basis::kAutoAllowed}};
const Offer kGone{.releases = Release::Kind::kGone};
const Offer kBridgeOffers{.kind = SourceKind::kBridge};
const Offer kBridgeLacks{.kind = SourceKind::kBridge, .standing = K::kNotOffered};
const Offer kBridgeCategory{
    .kind = SourceKind::kBridge, .releases = Release::Kind::kCategory, .error = "category notes is switched off"};
const Offer kBridgeFails{.kind = SourceKind::kBridge, .releases = Release::Kind::kFailed, .error = "vault is locked"};

const std::string kTooLong(audit::kMaxRecordedNameBytes + 1, 'n');

// "process not allowed: {the test's parent}", as the check names it.
std::string parent_refusal() {
  const auto parent = platform::parent_process();
  if (!parent || (parent->name.empty() && parent->path.empty())) return std::string(policy::kCannotDetectParent);
  return "process not allowed: " + (parent->name.empty() ? parent->path : parent->name);
}

class Decide : public ::testing::Test {
 protected:
  std::string vault() const { return dir.file("vault.json"); }

  // Decides `row` in `order` as its own agent, checking everything that came of it.
  void check(const Row& row, std::size_t index, Order order) {
    const std::string agent = "agent-" + std::to_string(index);
    SCOPED_TRACE(std::string(order == Order::kServer ? "server: " : "console: ") + row.what);
    policy::PolicySnapshot snapshot{agent, {}, {}};
    snapshot.config.daily_limit = row.policy.at_limit ? 1 : 0;
    if (row.policy.env_listed) snapshot.env_allow_list = {"other", row.name};
    if (row.policy.auto_allow) snapshot.config.auto_allow = {row.name};
    if (row.policy.strict) {
      snapshot.config.process_check = "strict";
      snapshot.config.allowed_processes = {"no-such-host"};
    }
    const std::uint64_t now = platform::unix_now();
    std::vector<policy::Grant> grants;
    if (row.policy.grant) grants.push_back({row.name, agent, now + 600, "req-0-1"});
    ASSERT_TRUE(policy::save_grants(vault(), grants));
    std::vector<policy::Denial> denials;
    if (row.policy.denial) denials.push_back({row.name, agent, now + 600});
    ASSERT_TRUE(policy::save_denials(vault(), denials));
    if (row.policy.at_limit) {
      ASSERT_TRUE(audit::append_audit(vault(), audit::audit_record(agent, "get_secret", "earlier", "granted")));
    }

    StandinSource source;
    source.kind_ = row.offer.kind;
    source.standing_ = row.offer.standing;
    source.run_only_ = row.offer.run_only;
    source.releases_ = row.offer.releases;
    source.error_ = row.offer.error;
    source.nothing_for_ = row.offer.nothing_for;
    RequestKind kind;
    if (row.policy.program) kind.recipient = Recipient::kProgram;
    if (!row.policy.end_of_wait) {
      // The same steps into a sink that writes nothing ("explain") come to the same outcome, and
      // leave the queue, the grants and the log as they were. Only the desktop application is not
      // asked for the value: a fetch it would refuse is taken as given.
      const auto queue_before = policy::load_pending(vault());
      const auto grants_before = policy::load_grants(vault());
      const std::size_t log_before = audit::load_audit(vault()).size();
      DryRunSink dry;
      const auto dry_run = order == Order::kServer
                               ? decide_as_server(source, vault(), snapshot, row.name, kind, dry)
                               : decide_as_console(source, vault(), snapshot, row.name, kind.call, dry);
      ASSERT_TRUE(dry_run) << dry_run.error();
      const bool fetch_taken_as_given =
          row.offer.kind == SourceKind::kBridge && row.offer.releases != Release::Kind::kValue && !row.released.empty();
      EXPECT_EQ(dry_run->outcome, fetch_taken_as_given ? Outcome::kGranted : row.outcome)
          << "dry run: " << policy::outcome_code(dry_run->outcome);
      EXPECT_EQ(policy::load_pending(vault()), queue_before);
      EXPECT_EQ(policy::load_grants(vault()), grants_before);
      EXPECT_EQ(audit::load_audit(vault()).size(), log_before);
      source.released.clear();
    }
    const auto decision = row.policy.end_of_wait
                              ? decide_after_wait(source, vault(), "get_secret", snapshot, row.name, order, kind)
                              : request_secret(source, vault(), "get_secret", snapshot, row.name, order, kind);
    ASSERT_TRUE(decision) << decision.error();

    EXPECT_EQ(decision->outcome, row.outcome) << policy::outcome_code(decision->outcome);
    std::string message = row.message;
    if (const auto at = message.find("{id}"); at != std::string::npos) message.replace(at, 4, decision->request_id);
    std::string retry_in = "0";
    if (const auto at = message.find("{s}"); at != std::string::npos) {
      std::smatch seconds;
      ASSERT_TRUE(std::regex_search(decision->message, seconds, std::regex(R"(retry in (600|599)s)")))
          << decision->message;
      retry_in = seconds[1];
      message.replace(at, 3, retry_in);
    }
    EXPECT_EQ(std::to_string(decision->retry_in_seconds), retry_in) << "the cooldown's seconds as data";
    EXPECT_EQ(decision->message, message);
    EXPECT_EQ(decision->value.view(), row.outcome == Outcome::kGranted ? kValue : "");
    EXPECT_EQ(source.released, row.released);

    // A pending decision names the request the agent has in the queue, and only it does.
    const auto queue = policy::load_pending(vault());
    const auto queued = std::ranges::find_if(queue, [&](const policy::PendingRequest& r) { return r.agent == agent; });
    if (row.outcome == Outcome::kPendingConfirmation) {
      ASSERT_NE(queued, queue.end()) << "nothing queued";
      EXPECT_EQ(decision->request_id, queued->id);
      EXPECT_EQ(queued->secret, row.name);
      EXPECT_EQ(queued->run_only, row.offer.run_only) << "the person is told the value goes only to run";
    } else {
      EXPECT_EQ(queued, queue.end()) << "queued " << queued->id;
      EXPECT_EQ(decision->request_id, "");
    }

    // One record, with the outcome's code, whatever the order; the end of a wait is of its own tool.
    const auto records = audit::load_audit(vault());
    ASSERT_FALSE(records.empty());
    const json::Value& last = records.back();
    EXPECT_EQ(last["agent"], agent);
    EXPECT_EQ(last["tool"], row.policy.end_of_wait ? kWaitEndTool : "get_secret");
    EXPECT_EQ(last["secret"], row.name.substr(0, audit::kMaxRecordedNameBytes));
    EXPECT_EQ(last["result"], policy::outcome_code(row.outcome));
    EXPECT_EQ(records.size(), records_before + (row.policy.at_limit ? 2 : 1));
    records_before = records.size();
  }

  // Row i is decided as the agent "agent-{first + i}".
  void check_all(const std::vector<Row>& rows, Order order, std::size_t first = 0) {
    for (std::size_t i = 0; i < rows.size(); ++i) check(rows[i], first + i, order);
  }

  testing::TempDir dir;
  std::size_t records_before = 0;
};

using B = Basis;
using O = Outcome;

// The server's order tells an agent no more than it needs: an unshared item and one of a closed
// category answer like a missing one, and no allow list or grant passes either; either allow list,
// then a live grant, then a running denial.
TEST_F(Decide, TheServersOrderTellsTheAgentOnlyWhatItNeeds) {
  const std::string not_found(kSecretNotFoundText);
  check_all(
      {
          {"missing", kAbsent, {}, O::kNotFound, not_found},
          {"not shared, though listed and granted",
           kNotShared,
           {.env_listed = true, .grant = true},
           O::kDeniedRecordNotShared,
           not_found},
          {"shared with other agents only, though listed and granted",
           kNotForAgent,
           {.env_listed = true, .auto_allow = true, .grant = true},
           O::kDeniedRecordNotShared,
           not_found},
          {"shared with other agents only, for a program run starts",
           kNotForAgent,
           {.grant = true, .program = true},
           O::kDeniedRecordNotShared,
           not_found},
          {"closed category, though listed and granted",
           kClosed,
           {.env_listed = true, .grant = true},
           O::kDeniedRecordNotShared,
           not_found},
          {"the environment's list", kOpen, {.env_listed = true}, O::kGranted, "", {B::kAutoAllowed}},
          {"the configuration's auto_allow", kOpen, {.auto_allow = true}, O::kGranted, "", {B::kAutoAllowed}},
          {"a live grant", kOpen, {.grant = true}, O::kGranted, "", {B::kGrant}},
          {"a live grant wins over a running denial",
           kOpen,
           {.grant = true, .denial = true},
           O::kGranted,
           "",
           {B::kGrant}},
          {"a running denial", kOpen, {.denial = true}, O::kDeniedByUser, "denied by user, retry in {s}s"},
          {"nothing allows it", kOpen, {}, O::kPendingConfirmation, "confirmation required: request {id}"},
          {"listed and granted with nothing sealed for either",
           kSealedNothing,
           {.env_listed = true, .grant = true},
           O::kPendingConfirmation,
           "confirmation required: request {id}",
           {B::kAutoAllowed, B::kGrant}},
          {"an item that stopped reading", kGone, {.grant = true}, O::kNotFound, not_found, {B::kGrant}},
          {"the process check before the limit and the look-up",
           kAbsent,
           {.at_limit = true, .strict = true},
           O::kProcessDenied,
           parent_refusal()},
          {"the daily limit before the look-up and every basis",
           kOpen,
           {.env_listed = true, .grant = true, .at_limit = true},
           O::kRateLimited,
           "daily limit exceeded (1/1)"},
          {"a name no title is this long", kOpen, {.env_listed = true}, O::kNotFound, not_found, {}, kTooLong},
          {"bridge: not offered, though listed",
           kBridgeLacks,
           {.env_listed = true},
           O::kCategoryDenied,
           std::string(kNotOfferedByBridgeText)},
          {"bridge: listed", kBridgeOffers, {.env_listed = true}, O::kGranted, "", {B::kAutoAllowed}},
          {"bridge: a grant wins over a running denial",
           kBridgeOffers,
           {.grant = true, .denial = true},
           O::kGranted,
           "",
           {B::kGrant}},
          {"bridge: refused for its category",
           kBridgeCategory,
           {.auto_allow = true},
           O::kCategoryDenied,
           "category notes is switched off",
           {B::kAutoAllowed}},
          {"bridge: a fetch that fails",
           kBridgeFails,
           {.grant = true},
           O::kBridgeError,
           "vault is locked",
           {B::kGrant}},
          {"bridge: nothing allows it, nothing is fetched",
           kBridgeOffers,
           {},
           O::kPendingConfirmation,
           "confirmation required: request {id}"},
          // Run-only rows of this order alone (RunOnlyAndTheEndOfAWaitAreAlikeInBothOrders has the rest).
          {"run only: a program run starts has it",
           kRunOnly,
           {.grant = true, .program = true},
           O::kGranted,
           "",
           {B::kGrant}},
          {"run only: nothing sealed for the grant, the request is marked",
           kRunOnlySealedNothing,
           {.grant = true},
           O::kPendingConfirmation,
           "confirmation required: request {id}",
           {B::kGrant}},
          {"run only: not shared hides it as ever",
           kNotSharedRunOnly,
           {.grant = true},
           O::kDeniedRecordNotShared,
           not_found},
          {"end of a wait: run only, for a program",
           kRunOnly,
           {.grant = true, .program = true, .end_of_wait = true},
           O::kGranted,
           "",
           {B::kGrant}},
      },
      Order::kServer);
}

// The console's order tells a person why. With the vault's items: the flag first, then the
// environment's list (not auto_allow) or a grant whatever the category, then the category, then a
// running denial. With the desktop application: a running denial first of all, then its list, then
// either allow list or a grant; a failed fetch queues a request and says why.
TEST_F(Decide, TheConsolesOrderTellsAPersonWhy) {
  const std::string not_found(kNotFoundText);
  const std::string not_offered = std::string(kDeniedPrefix) + std::string(kNotOfferedByBridgeText);
  check_all(
      {
          {"missing", kAbsent, {}, O::kNotFound, not_found},
          {"not shared, though listed and granted",
           kNotShared,
           {.env_listed = true, .grant = true},
           O::kDeniedRecordNotShared,
           std::string(kNotSharedText)},
          {"shared with other agents only, though listed and granted",
           kNotForAgent,
           {.env_listed = true, .grant = true},
           O::kDeniedRecordNotShared,
           std::string(kNotForAgentText)},
          {"closed category, listed", kClosed, {.env_listed = true}, O::kGranted, "", {B::kAutoAllowed}},
          {"closed category, granted", kClosed, {.grant = true}, O::kGranted, "", {B::kGrant}},
          {"closed category, in auto_allow only",
           kClosed,
           {.auto_allow = true},
           O::kCategoryDenied,
           std::string(kCategoryClosedText)},
          {"closed category before a running denial",
           kClosed,
           {.denial = true},
           O::kCategoryDenied,
           std::string(kCategoryClosedText)},
          {"closed category, listed with nothing sealed for it",
           kClosedSealedNothing,
           {.env_listed = true},
           O::kCategoryDenied,
           std::string(kCategoryClosedText),
           {B::kAutoAllowed}},
          {"open, in auto_allow only",
           kOpen,
           {.auto_allow = true},
           O::kPendingConfirmation,
           "confirmation required: request {id}"},
          {"a live grant wins over a running denial",
           kOpen,
           {.grant = true, .denial = true},
           O::kGranted,
           "",
           {B::kGrant}},
          {"a running denial", kOpen, {.denial = true}, O::kDeniedByUser, "denied by user, retry in {s}s"},
          {"an item that stopped reading", kGone, {.env_listed = true}, O::kNotFound, not_found, {B::kAutoAllowed}},
          {"the process check before the limit and the look-up",
           kAbsent,
           {.at_limit = true, .strict = true},
           O::kProcessDenied,
           parent_refusal()},
          {"the daily limit before every basis",
           kOpen,
           {.env_listed = true, .at_limit = true},
           O::kRateLimited,
           "daily limit exceeded (1/1)"},
          {"a name no title is this long", kOpen, {.env_listed = true}, O::kNotFound, not_found, {}, kTooLong},
          {"bridge: not offered", kBridgeLacks, {.env_listed = true}, O::kCategoryDenied, not_offered},
          {"bridge: a running denial before the list",
           kBridgeLacks,
           {.denial = true},
           O::kDeniedByUser,
           "denied by user, retry in {s}s"},
          {"bridge: a running denial wins over a grant and the lists",
           kBridgeOffers,
           {.env_listed = true, .auto_allow = true, .grant = true, .denial = true},
           O::kDeniedByUser,
           "denied by user, retry in {s}s"},
          {"bridge: the configuration's auto_allow",
           kBridgeOffers,
           {.auto_allow = true},
           O::kGranted,
           "",
           {B::kAutoAllowed}},
          {"bridge: refused for its category",
           kBridgeCategory,
           {.grant = true},
           O::kCategoryDenied,
           "denied: category notes is switched off",
           {B::kGrant}},
          {"bridge: a fetch that fails queues a request",
           kBridgeFails,
           {.env_listed = true},
           O::kPendingConfirmation,
           "vault is locked / confirmation required: request {id}",
           {B::kAutoAllowed}},
          {"bridge: nothing allows it, nothing is fetched",
           kBridgeOffers,
           {},
           O::kPendingConfirmation,
           "confirmation required: request {id}"},
          {"bridge: the daily limit",
           kBridgeOffers,
           {.env_listed = true, .at_limit = true},
           O::kRateLimited,
           "daily limit exceeded (1/1)"},
          // Run-only rows of this order alone (RunOnlyAndTheEndOfAWaitAreAlikeInBothOrders has the rest).
          {"run only: closed category, listed",
           kClosedRunOnly,
           {.env_listed = true},
           O::kRunOnly,
           policy::run_only_message("db"),
           {B::kAutoAllowed}},
          {"run only: closed category, not listed",
           kClosedRunOnly,
           {},
           O::kCategoryDenied,
           std::string(kCategoryClosedText)},
          {"run only: not shared",
           kNotSharedRunOnly,
           {.grant = true},
           O::kDeniedRecordNotShared,
           std::string(kNotSharedText)},
          {"bridge: end of a wait, not held back by the daily limit",
           kBridgeOffers,
           {.env_listed = true, .at_limit = true, .end_of_wait = true},
           O::kGranted,
           "",
           {B::kAutoAllowed}},
      },
      Order::kConsole);
}

// Alike in both orders. A secret shared for run only is decided as any other, and a value the
// decision grants is withheld from the agent (and from whoever reads "get"'s output): the value
// is wiped and the text says where the secret can be used; a request for it is marked. The end of
// a wait is the same call decided again: counted when it asked, so the limit is not looked at.
TEST_F(Decide, RunOnlyAndTheEndOfAWaitAreAlikeInBothOrders) {
  const std::string run_only = policy::run_only_message("db");
  const std::vector<Row> rows{
      {"run only: a live grant", kRunOnly, {.grant = true}, O::kRunOnly, run_only, {B::kGrant}},
      {"run only: listed", kRunOnly, {.env_listed = true}, O::kRunOnly, run_only, {B::kAutoAllowed}},
      {"run only: nothing allows it, the request is marked",
       kRunOnly,
       {},
       O::kPendingConfirmation,
       "confirmation required: request {id}"},
      {"run only: a running denial", kRunOnly, {.denial = true}, O::kDeniedByUser, "denied by user, retry in {s}s"},
      {"end of a wait: not held back by the daily limit",
       kOpen,
       {.grant = true, .at_limit = true, .end_of_wait = true},
       O::kGranted,
       "",
       {B::kGrant}},
      {"end of a wait: the process check still holds",
       kOpen,
       {.grant = true, .at_limit = true, .strict = true, .end_of_wait = true},
       O::kProcessDenied,
       parent_refusal()},
      {"end of a wait: a denial",
       kOpen,
       {.denial = true, .end_of_wait = true},
       O::kDeniedByUser,
       "denied by user, retry in {s}s"},
      {"end of a wait: run only",
       kRunOnly,
       {.grant = true, .at_limit = true, .end_of_wait = true},
       O::kRunOnly,
       run_only,
       {B::kGrant}},
  };
  check_all(rows, Order::kServer);
  check_all(rows, Order::kConsole, rows.size());
}

// A wait's end is the same call decided again: the daily limit neither holds it back nor counts its
// record, so the agent's next new call finds the count its first call left, in both orders and for
// "run --wait" (whose end is run_wait). A wait that ends unanswered is recorded the same way.
TEST_F(Decide, AWaitsEndIsNeitherCheckedAgainstNorCountedTowardTheDailyLimit) {
  const struct {
    Order order;
    std::string_view tool;
    std::string_view end_tool;
  } cases[] = {{Order::kServer, "get_secret", kWaitEndTool},
               {Order::kConsole, "get_secret", kWaitEndTool},
               {Order::kServer, "run", kRunWaitEndTool}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string agent = "waiter-" + std::to_string(++n);
    SCOPED_TRACE(agent + " " + std::string(c.tool));
    policy::PolicySnapshot snapshot{agent, {}, {}};
    snapshot.config.daily_limit = 1;
    const auto counted = [&] {
      return policy::count_daily_requests(audit::load_audit(vault()), agent, policy::utc_date_string());
    };
    StandinSource source;
    const auto asked = request_secret(source, vault(), c.tool, snapshot, "db", c.order);
    ASSERT_TRUE(asked);
    ASSERT_EQ(asked->outcome, Outcome::kPendingConfirmation);
    EXPECT_EQ(counted(), 1u);

    pipeline::record_wait_end(vault(), c.tool, agent, "db", WaitEnded::kTimedOut);
    ASSERT_TRUE(policy::save_grants(vault(), {{"db", agent, platform::unix_now() + 600, asked->request_id}}));
    const auto answered = decide_after_wait(source, vault(), c.tool, snapshot, "db", c.order);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->outcome, Outcome::kGranted) << answered->message;
    const auto records = audit::load_audit(vault());
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 2]["tool"], c.end_tool);
    EXPECT_EQ(records[records.size() - 2]["result"], "timed_out");
    EXPECT_EQ(records.back()["tool"], c.end_tool);
    EXPECT_EQ(records.back()["result"], "granted");
    EXPECT_EQ(counted(), 1u);

    const auto next = request_secret(source, vault(), c.tool, snapshot, "db", c.order);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->outcome, Outcome::kRateLimited);
    EXPECT_EQ(next->message, "daily limit exceeded (1/1)");
  }
}

// A decision that cannot be carried out gives no answer to tell: the source cannot serve, or the
// request for the human cannot be queued. It is recorded as "error" all the same, in both orders,
// so it counts toward the daily limit.
TEST_F(Decide, ACallThatCannotBeCarriedOutIsAnErrorAndIsRecorded) {
  const policy::PolicySnapshot snapshot{"ed", {}, {}};
  for (const Order order : {Order::kServer, Order::kConsole}) {
    SCOPED_TRACE(order == Order::kServer ? "server" : "console");
    StandinSource broken;
    broken.refreshed_ = std::unexpected(std::string(kVaultNoLongerOpensText));
    const auto refused = request_secret(broken, vault(), "get_secret", snapshot, "db", order);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kVaultNoLongerOpensText);
    EXPECT_TRUE(broken.looked_up.empty()) << "a source that cannot serve is asked nothing";
    EXPECT_EQ(audit::load_audit(vault()).back()["result"], "error");

    // The queue's file is a folder: no request can be queued, and no id is given.
    std::filesystem::create_directory(dir.file("vault.agent-pending.json"));
    StandinSource source;
    const auto unqueued = request_secret(source, vault(), "get_secret", snapshot, "db", order);
    std::filesystem::remove(dir.file("vault.agent-pending.json"));
    ASSERT_FALSE(unqueued);
    EXPECT_TRUE(unqueued.error().starts_with("confirmation request could not be queued: write pending: "))
        << unqueued.error();
    const json::Value last = audit::load_audit(vault()).back();
    EXPECT_EQ(last["agent"], "ed");
    EXPECT_EQ(last["result"], "error");
  }
}

}  // namespace
}  // namespace kestrune::pipeline
