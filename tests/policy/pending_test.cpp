#include "policy/pending.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "platform/clock.hpp"
#include "policy/config.hpp"
#include "policy/denials.hpp"
#include "policy/grants.hpp"
#include "policy/identity.hpp"
#include "temp_dir.hpp"
#include "test_os.hpp"

namespace kestrune::policy {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

constexpr std::string_view kAgent = "agent-7";
constexpr std::uint64_t kFar = 4000000000;  // a time in 2096: live for any test run

class Pending : public ::testing::Test {
 protected:
  std::string vault() const { return dir.file("vault.json"); }
  void queue(std::vector<PendingRequest> requests) const { ASSERT_TRUE(save_pending(vault(), requests)); }
  void set_config(const std::string& text) const { dir.write("vault.agent-config.json", text); }

  TempDir dir;
  // Not the agent the requests are made for: a request names the agent it is given.
  ScopedEnv agent{"KESTRUNE_AGENT_NAME", "someone-else"};
};

TEST_F(Pending, FileIsPrettyPrintedInDeclaredKeyOrder) {
  queue({{"req-1-1", "a", "S", 1700000000}});
  EXPECT_EQ(dir.read("vault.agent-pending.json"),
            "[\n  {\n    \"id\": \"req-1-1\",\n    \"agent\": \"a\",\n    \"secret\": \"S\",\n"
            "    \"created_at\": 1700000000\n  }\n]");
}

// A request for a run-only secret carries the mark; a queue without one is written as it always was,
// and a request queued before its secret became run-only is marked when the agent asks again.
TEST_F(Pending, ARunOnlyRequestIsMarkedAndTheMarkReadBack) {
  const std::string plain = *create_request(vault(), kAgent, "db");
  EXPECT_EQ(dir.read("vault.agent-pending.json")->find("run_only"), std::string::npos);
  EXPECT_EQ(*create_request(vault(), kAgent, "db", true), plain);
  const std::string other = *create_request(vault(), kAgent, "deploy", true);
  const std::vector<PendingRequest> queue = load_pending(vault());
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_TRUE(queue[0].run_only);
  EXPECT_EQ(queue[1].id, other);
  EXPECT_TRUE(queue[1].run_only);
  EXPECT_NE(dir.read("vault.agent-pending.json")
                ->find("\"created_at\": " + std::to_string(queue[1].created_at) + ",\n    \"run_only\": true\n"),
            std::string::npos)
      << *dir.read("vault.agent-pending.json");
  // Asked again without the mark (the item no longer run-only), the request keeps what it was shown with.
  EXPECT_EQ(*create_request(vault(), kAgent, "deploy"), other);
  EXPECT_TRUE(load_pending(vault())[1].run_only);
}

TEST_F(Pending, IdIsTheTimeAndACountOfTheRequestsEverMade) {
  const std::uint64_t before = platform::unix_now();
  const std::string first = *create_request(vault(), kAgent, "db");
  const std::string second = *create_request(vault(), kAgent, "api");
  const std::uint64_t after = platform::unix_now();

  const auto id_time = [](const std::string& id, const std::string& counter) -> std::uint64_t {
    EXPECT_TRUE(id.starts_with("req-") && id.ends_with("-" + counter)) << id;
    return std::stoull(id.substr(4, id.size() - 4 - counter.size() - 1));
  };
  const std::uint64_t t1 = id_time(first, "1");
  const std::uint64_t t2 = id_time(second, "2");
  EXPECT_LE(before, t1);
  EXPECT_LE(t1, t2);
  EXPECT_LE(t2, after);
  EXPECT_EQ(dir.read("vault.agent-pending-counter.json"), "2");

  const std::vector<PendingRequest> stored = load_pending(vault());
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].id, first);
  EXPECT_EQ(stored[0].agent, "agent-7");
  EXPECT_EQ(stored[0].secret, "db");
  EXPECT_GE(stored[0].created_at, t1);
  EXPECT_LE(stored[0].created_at, after);
  EXPECT_EQ(stored[1].id, second);
}

// An emptied queue once gave the next request the id of one just answered, within the same
// second; "approve" with the old id then granted the new request, another agent's secret.
TEST_F(Pending, AnIdIsNeverGivenTwiceWhenTheQueueEmptiesOrItsCounterIsLost) {
  const std::string first = *create_request(vault(), kAgent, "OPENAI_API_KEY");
  ASSERT_TRUE(deny_request(vault(), first));
  const std::string second = *create_request(vault(), kAgent, "PROD_DB");
  ASSERT_TRUE(approve_request(vault(), second));
  const std::string third = *create_request(vault(), kAgent, "api");
  EXPECT_TRUE(first.ends_with("-1") && second.ends_with("-2") && third.ends_with("-3"))
      << first << " " << second << " " << third;

  const struct {
    const char* name;
    std::vector<std::string> queued_ids;
    std::string counter;  // the counter file's text; empty: no file
    std::string expected_tail;
  } cases[] = {
      {"the counter wins over a shorter queue", {"req-1-4"}, "9", "-10"},
      {"the largest queued number wins over a lost counter", {"req-5-9", "req-1-30", "req-7-2"}, "", "-31"},
      {"over a broken counter too", {"req-5-12"}, "\"7\"", "-13"},
      {"at least the queue length plus one", {"x", "y"}, "", "-3"},
      {"a number no id can hold is not one", {"req-1-99999999999999999999", "req-1-1a"}, "1", "-3"},
  };
  for (const auto& c : cases) {
    std::vector<PendingRequest> queued;
    for (const std::string& id : c.queued_ids) queued.push_back({id, "other", "db", 1});
    queue(queued);
    std::filesystem::remove(dir.file("vault.agent-pending-counter.json"));
    if (!c.counter.empty()) dir.write("vault.agent-pending-counter.json", c.counter);
    const auto id = create_request(vault(), kAgent, "db");
    ASSERT_TRUE(id) << c.name << ": " << id.error();
    EXPECT_TRUE(id->ends_with(c.expected_tail)) << c.name << ": " << *id;
    EXPECT_EQ(dir.read("vault.agent-pending-counter.json"), c.expected_tail.substr(1)) << c.name;
  }
}

// 200 calls for one item once queued 200 requests for the human to wade through.
TEST_F(Pending, AnAgentAskingAgainWhileItsRequestWaitsGetsThatRequest) {
  const std::string waiting = *create_request(vault(), kAgent, "db");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(create_request(vault(), kAgent, "db"), waiting);
  EXPECT_EQ(load_pending(vault()).size(), 1u);
  EXPECT_EQ(dir.read("vault.agent-pending-counter.json"), "1") << "no number spent on a repeat";

  // Another secret, another agent, or the same pair once answered: a request of its own.
  const std::string other_secret = *create_request(vault(), kAgent, "DB");
  const std::string other_agent = *create_request(vault(), "agent-8", "db");
  EXPECT_NE(other_secret, waiting);
  EXPECT_NE(other_agent, waiting);
  ASSERT_TRUE(deny_request(vault(), waiting));
  const std::string after_answer = *create_request(vault(), kAgent, "db");
  EXPECT_NE(after_answer, waiting);
  EXPECT_EQ(load_pending(vault()).size(), 3u);

  // A name cut to the recorded length is the same request as its longer forms.
  const std::string long_name(2000, 'n');
  const std::string cut = *create_request(vault(), kAgent, long_name);
  EXPECT_EQ(create_request(vault(), kAgent, long_name.substr(0, 1500)), cut);
}

TEST_F(Pending, ApprovalRemovesTheRequestAndMakesAGrantForTtl) {
  set_config(R"({"ttl_secs": 100})");
  queue({{"req-1", "a", "db", 1}, {"req-2", "b", "api", 2}, {"req-3", "c", "x", 3}});
  const std::uint64_t before = platform::unix_now();
  const auto approved = approve_request(vault(), "req-2");
  const std::uint64_t after = platform::unix_now();
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_EQ(*approved, (PendingRequest{"req-2", "b", "api", 2}));
  EXPECT_EQ(load_pending(vault()), (std::vector<PendingRequest>{{"req-1", "a", "db", 1}, {"req-3", "c", "x", 3}}));

  const std::vector<Grant> grants = load_grants(vault());
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].secret, "api");
  EXPECT_EQ(grants[0].agent, "b");
  EXPECT_EQ(grants[0].request_id, "req-2");
  EXPECT_GE(grants[0].expires_at, before + 100);
  EXPECT_LE(grants[0].expires_at, after + 100);
}

// An approval is worked out before anything is written, so that what must be written with the
// grant (its sealed value) can be written first, under the same lock, for the very grant that is
// then saved; an approval worked out and not carried out writes nothing at all.
TEST_F(Pending, AnApprovalIsWorkedOutBeforeAnythingIsWrittenAndCarriedOutAsPlanned) {
  set_config(R"({"ttl_secs": 100})");
  const std::vector<PendingRequest> waiting = {{"req-1", "a", "db", 1}, {"req-2", "a", "db", 2}};
  queue(waiting);

  const auto planned = plan_approval(vault(), "req-1");
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_EQ(planned->request, waiting[0]);
  ASSERT_TRUE(planned->grant);
  EXPECT_EQ(planned->grant->request_id, "req-1");
  EXPECT_EQ(planned->grant->agent, "a");
  EXPECT_EQ(planned->queue, std::vector<PendingRequest>{}) << "its repeat is settled with it";
  EXPECT_EQ(load_pending(vault()), waiting) << "working it out wrote the queue";
  EXPECT_FALSE(dir.exists("vault.agent-grants.json")) << "working it out wrote a grant";

  ASSERT_TRUE(carry_out(vault(), *planned));
  EXPECT_EQ(load_grants(vault()), std::vector<Grant>{*planned->grant});
  EXPECT_EQ(load_pending(vault()), std::vector<PendingRequest>{});

  // Refused by the lease limit: no grant to write, and only the request itself leaves the queue.
  set_config(R"({"max_leases_per_secret": 1})");
  queue({{"req-3", "b", "db", 3}, {"req-4", "b", "db", 4}});
  const auto limited = plan_approval(vault(), "req-3");
  ASSERT_TRUE(limited) << limited.error();
  EXPECT_FALSE(limited->grant);
  EXPECT_EQ(limited->live_leases, 1u);
  EXPECT_EQ(limited->max_leases, 1u);
  ASSERT_TRUE(carry_out(vault(), *limited));
  EXPECT_EQ(load_pending(vault()), (std::vector<PendingRequest>{{"req-4", "b", "db", 4}}));
  EXPECT_EQ(load_grants(vault()).size(), 1u);
}

TEST_F(Pending, AnAnswerSettlesTheOtherRequestsOfTheSameAgentAndSecret) {
  using Answer =
      std::expected<PendingRequest, std::string> (*)(const std::string&, std::string_view, const PendingRequest*);
  const struct {
    const char* name;
    Answer answer;
    const char* store;
  } answers[] = {{"approve",
                  [](const std::string& v, std::string_view id, const PendingRequest* shown) {
                    return approve_request(v, id, shown);
                  },
                  "vault.agent-grants.json"},
                 {"deny", deny_request, "vault.agent-denials.json"}};
  for (const auto& a : answers) {
    SCOPED_TRACE(a.name);
    TempDir fresh;
    const std::string v = fresh.file("vault.json");
    // Retries of agent a for db around other agents' and other secrets' requests.
    ASSERT_TRUE(save_pending(v, {{"req-1", "a", "db", 1},
                                 {"req-2", "b", "db", 2},
                                 {"req-3", "a", "db", 3},
                                 {"req-4", "a", "api", 4},
                                 {"req-5", "a", "db", 5},
                                 {"req-6", "a", "DB", 6}}));
    const auto answered = a.answer(v, "req-3", nullptr);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->id, "req-3") << "the answered request is the one reported";
    EXPECT_EQ(load_pending(v), (std::vector<PendingRequest>{
                                   {"req-2", "b", "db", 2}, {"req-4", "a", "api", 4}, {"req-6", "a", "DB", 6}}));
    EXPECT_TRUE(fresh.exists(a.store));
  }
  // Only one grant is made for the settled repeats.
  queue({{"req-1", "a", "db", 1}, {"req-2", "a", "db", 2}});
  ASSERT_TRUE(approve_request(vault(), "req-2"));
  EXPECT_EQ(load_grants(vault()).size(), 1u);
  EXPECT_TRUE(load_pending(vault()).empty());

  // An approval refused by the lease limit settles nothing but the request itself.
  set_config(R"({"max_leases_per_secret": 1})");
  queue({{"req-3", "a", "db", 3}, {"req-4", "a", "db", 4}});
  ASSERT_FALSE(approve_request(vault(), "req-3"));
  EXPECT_EQ(load_pending(vault()), (std::vector<PendingRequest>{{"req-4", "a", "db", 4}}));
}

TEST_F(Pending, UnknownIdIsNotFoundAndChangesNoFile) {
  const std::string odd_but_valid = "[ {\"id\":\"req-1\",\"agent\":\"a\",\"secret\":\"s\",\"created_at\":1} ]";
  dir.write("vault.agent-pending.json", odd_but_valid);
  for (const std::string id : {"req-2", "REQ-1", "req-1 ", ""}) {
    const auto approved = approve_request(vault(), id);
    ASSERT_FALSE(approved);
    EXPECT_EQ(approved.error(), "request " + id + " not found");
    const auto denied = deny_request(vault(), id);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), "request " + id + " not found");
  }
  EXPECT_EQ(dir.read("vault.agent-pending.json"), odd_but_valid);
  EXPECT_FALSE(dir.exists("vault.agent-grants.json"));
  EXPECT_FALSE(dir.exists("vault.agent-denials.json"));
}

TEST_F(Pending, ApprovingTwiceFindsNothingTheSecondTime) {
  queue({{"req-1", "a", "db", 1}});
  ASSERT_TRUE(approve_request(vault(), "req-1"));
  EXPECT_EQ(approve_request(vault(), "req-1").error(), "request req-1 not found");
  EXPECT_EQ(load_grants(vault()).size(), 1u);
}

TEST_F(Pending, FirstRequestWithARepeatedIdIsTaken) {
  queue({{"req-1", "first", "db", 1}, {"req-1", "second", "db", 2}});
  EXPECT_EQ(deny_request(vault(), "req-1")->agent, "first");
  EXPECT_EQ(load_pending(vault()), (std::vector<PendingRequest>{{"req-1", "second", "db", 2}}));
}

TEST_F(Pending, LeaseLimitCountsLiveGrantsOfTheSecretOverAllAgents) {
  const std::vector<Grant> expired_and_foreign{
      {"db", "a", 1, "old-1"},   {"db", "b", 1, "old-2"}, {"db", "c", 1, "old-3"},  // expired
      {"other", "a", kFar, "o"}, {"DB", "a", kFar, "u"},                            // other secrets
  };
  const struct {
    const char* name;
    std::string config;
    std::vector<Grant> live;
    std::optional<std::string> refusal;
  } cases[] = {
      {"three live of three",
       "{}",
       {{"db", "a", kFar, "1"}, {"db", "b", kFar, "2"}, {"db", "x", kFar, "3"}},
       "лимит аренд на db достигнут (3/3) — отозвите старые"},
      {"two live of three", "{}", {{"db", "a", kFar, "1"}, {"db", "b", kFar, "2"}}, std::nullopt},
      {"four live of two",
       R"({"max_leases_per_secret": 2})",
       {{"db", "a", kFar, "1"}, {"db", "a", kFar, "2"}, {"db", "a", kFar, "3"}, {"db", "a", kFar, "4"}},
       "лимит аренд на db достигнут (4/2) — отозвите старые"},
      {"zero means no limit",
       R"({"max_leases_per_secret": 0})",
       {{"db", "a", kFar, "1"}, {"db", "b", kFar, "2"}, {"db", "x", kFar, "3"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    set_config(c.config);
    std::vector<Grant> grants = expired_and_foreign;
    grants.insert(grants.end(), c.live.begin(), c.live.end());
    ASSERT_TRUE(save_grants(vault(), grants));
    queue({{"req-9", "z", "db", 1}, {"req-10", "y", "db", 1}});

    const auto approved = approve_request(vault(), "req-9");
    EXPECT_EQ(load_pending(vault()), (std::vector<PendingRequest>{{"req-10", "y", "db", 1}}))
        << c.name << ": the request leaves the queue either way";
    if (c.refusal) {
      ASSERT_FALSE(approved) << c.name;
      EXPECT_EQ(approved.error(), *c.refusal) << c.name;
      EXPECT_EQ(load_grants(vault()), grants) << c.name << ": no grant made";
    } else {
      ASSERT_TRUE(approved) << c.name << ": " << approved.error();
      EXPECT_EQ(load_grants(vault()).size(), grants.size() + 1) << c.name;
    }
  }
}

TEST_F(Pending, GrantWithZeroTtlIsNeverLive) {
  set_config(R"({"ttl_secs": 0})");
  queue({{"req-1", "agent-7", "db", 1}});
  ASSERT_TRUE(approve_request(vault(), "req-1"));
  EXPECT_FALSE(has_valid_grant(vault(), "db", "agent-7"));
}

TEST_F(Pending, LifetimesTooLongForTheClockEndAtTheLastSecondInsteadOfWrapping) {
  set_config(R"({"ttl_secs": 18446744073709551615, "deny_cooldown_secs": 18446744073709551615})");
  queue({{"req-1", "a", "db", 1}, {"req-2", "b", "db", 1}});
  ASSERT_TRUE(approve_request(vault(), "req-1"));
  ASSERT_TRUE(deny_request(vault(), "req-2"));
  EXPECT_EQ(load_grants(vault()).at(0).expires_at, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(load_denials(vault()).at(0).expires_at, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(has_valid_grant(vault(), "db", "a"));
}

TEST_F(Pending, DenialReplacesOlderDenialsOfThePair) {
  ASSERT_TRUE(save_denials(vault(), {{"db", "a", 5}, {"db", "b", 6}, {"db", "a", kFar}, {"api", "a", 7}}));
  queue({{"req-1", "a", "db", 1}});
  const std::uint64_t before = platform::unix_now();
  const auto denied = deny_request(vault(), "req-1");
  const std::uint64_t after = platform::unix_now();
  ASSERT_TRUE(denied) << denied.error();
  EXPECT_EQ(*denied, (PendingRequest{"req-1", "a", "db", 1}));

  const std::vector<Denial> denials = load_denials(vault());
  ASSERT_EQ(denials.size(), 3u);
  EXPECT_EQ(denials[0], (Denial{"db", "b", 6}));
  EXPECT_EQ(denials[1], (Denial{"api", "a", 7}));
  EXPECT_EQ(denials[2].secret, "db");
  EXPECT_EQ(denials[2].agent, "a");
  EXPECT_EQ(denials[2].request_id, "req-1") << "the denial names its request";
  EXPECT_GE(denials[2].expires_at, before + 600) << "default cooldown";
  EXPECT_LE(denials[2].expires_at, after + 600);
  EXPECT_EQ(dir.read("vault.agent-pending.json"), "[]") << "the only request is gone";
}

TEST_F(Pending, FailedGrantOrDenialWriteLosesTheRequestAndSaysWhichStore) {
  std::filesystem::create_directory(dir.file("vault.agent-grants.json"));
  std::filesystem::create_directory(dir.file("vault.agent-denials.json"));
  queue({{"req-1", "a", "db", 1}, {"req-2", "b", "db", 1}});
  const auto approved = approve_request(vault(), "req-1");
  ASSERT_FALSE(approved);
  EXPECT_EQ(approved.error().rfind("write grants: " + dir.file("vault.agent-grants.json") + ": ", 0), 0u)
      << approved.error();
  const auto denied = deny_request(vault(), "req-2");
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().starts_with("write denials: ")) << denied.error();
  EXPECT_TRUE(load_pending(vault()).empty());
}

// No id for a request that is not in the queue: the caller answers with the reason instead.
TEST_F(Pending, CreationFailsWithTheReasonWhenTheQueueOrItsCounterCannotBeWritten) {
  // The message names the file that failed.
  for (const auto& [in_the_way, label] : {std::pair{"vault.agent-pending.json", "write pending: "},
                                          std::pair{"vault.agent-pending-counter.json", "write request counter: "}}) {
    SCOPED_TRACE(in_the_way);
    TempDir fresh;
    std::filesystem::create_directory(fresh.file(in_the_way));
    const auto created = create_request(fresh.file("vault.json"), kAgent, "db");
    ASSERT_FALSE(created) << *created;
    EXPECT_TRUE(created.error().starts_with(label + fresh.file(in_the_way) + ": ")) << created.error();
  }
  std::filesystem::create_directory(dir.file("vault.agent-pending.json"));
  const auto saved = save_pending(vault(), {});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("write pending: ")) << saved.error();
}

TEST_F(Pending, AnAnswerForAnIdThatNowNamesAnotherRequestChangesNothing) {
  const PendingRequest shown{"req-1-1", "a", "db", 1};
  const std::vector<PendingRequest> now_queued{{"req-1-1", "b", "PROD_DB", 2}};
  for (const bool approve : {true, false}) {
    queue(now_queued);
    const auto answered =
        approve ? approve_request(vault(), "req-1-1", &shown) : deny_request(vault(), "req-1-1", &shown);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error(), "request req-1-1 now names PROD_DB for b, not the request shown; nothing was changed");
    EXPECT_EQ(load_pending(vault()), now_queued);
  }
  EXPECT_FALSE(dir.exists("vault.agent-grants.json"));
  EXPECT_FALSE(dir.exists("vault.agent-denials.json"));
  queue({{"req-1-1", "a", "db", 3}});  // the same agent and secret: the answer holds
  EXPECT_TRUE(approve_request(vault(), "req-1-1", &shown));
}

// The agent can write the queue by hand, and a name longer than any server accepts cannot be shown
// whole: such a request is only ever denied, whoever asks for its approval (approve, watch, a dialog).
TEST_F(Pending, ARequestWithAnAgentNameLongerThan64BytesCanBeDeniedButNotApproved) {
  const std::string longest(kMaxAgentNameBytes, 'a');
  const std::string longer = longest + "b";
  const std::vector<PendingRequest> waiting{{"req-1-1", longer, "db", 1}, {"req-1-2", longest, "db", 1}};
  queue(waiting);
  const auto refused = approve_request(vault(), "req-1-1", &waiting[0]);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "request req-1-1 names an agent name longer than 64 bytes; deny it");
  EXPECT_EQ(unapprovable_request_text(waiting[0]), refused.error());
  EXPECT_EQ(load_pending(vault()), waiting) << "nothing was changed";
  EXPECT_FALSE(dir.exists("vault.agent-grants.json"));

  EXPECT_EQ(unapprovable_request_text(waiting[1]), std::nullopt);
  ASSERT_TRUE(approve_request(vault(), "req-1-2"));
  EXPECT_EQ(load_grants(vault()).at(0).agent, longest);
  ASSERT_TRUE(deny_request(vault(), "req-1-1"));
  EXPECT_EQ(load_denials(vault()).at(0).agent, longer);
  EXPECT_TRUE(load_pending(vault()).empty());
}

}  // namespace
}  // namespace kestrune::policy
