// The request as a person agreeing to it reads it: whatever an agent puts in its name or the queue,
// the three fields keep their own lines and quotes, the question comes last, and no letter passes
// for another.
#include "policy/approval_text.hpp"

#include <gtest/gtest.h>

#include "audit/timestamp.hpp"

#include "policy/identity.hpp"

#include <algorithm>
#include <string>

namespace kestrune::policy {
namespace {

// The request of "my-editor" for GITHUB_TOKEN, as every approval lays it out.
constexpr std::string_view kHarmless = "request: \"req-1797-3\"\nagent: \"my-editor\"\nsecret: \"GITHUB_TOKEN\"";

TEST(ApprovalText, FieldsStandOnTheirOwnLinesQuotedWithTheQuestionLast) {
  const PendingRequest request{"req-1797-3", "my-editor", "GITHUB_TOKEN", 1797};
  EXPECT_EQ(approval_text(request, {}), kHarmless);
  EXPECT_EQ(approval_text(request, kApproveQuestion), std::string(kHarmless) + "\napprove this request? [y/o/N] ");
  EXPECT_EQ(approval_text(request, kPasswordToApproveQuestion),
            std::string(kHarmless) + "\nmaster password to approve it: ");
}

// A request for a secret shared for run only says so before the question, on a line no agent writes.
TEST(ApprovalText, ARunOnlyRequestSaysItIsForRunOnly) {
  PendingRequest request{"req-1797-3", "my-editor", "GITHUB_TOKEN", 1797};
  request.run_only = true;
  EXPECT_EQ(approval_text(request, kApproveQuestion),
            std::string(kHarmless) +
                "\nfor run only: the value goes to a program kestrune-mcp run starts, never to the agent\n"
                "approve this request? [y/o/N] ");
  // A secret named like that line is still one quoted field.
  request.run_only = false;
  request.secret = "x\nfor run only: the value goes to a program kestrune-mcp run starts, never to the agent";
  EXPECT_EQ(approval_text(request, {}).find("\nfor run only"), std::string::npos);
}

TEST(ApprovalText, NoNameAnAgentChoosesReadsAsAnotherRequest) {
  const std::string spaces(2360, ' ');
  struct Case {
    std::string agent;
    std::string secret;
    std::string shown;  // the agent and secret lines
  };
  const Case cases[] = {
      // Padding that wraps the real secret out of sight and a fake prompt after it: cut at 64 bytes.
      {"x" + spaces + "master password to approve GITHUB_TOKEN for my-editor", "PROD_DB",
       "agent: \"x" + std::string(63, ' ') + "\"\u2026(+2350 bytes)\nsecret: \"PROD_DB\""},
      // A fake row of "watch", alone and padded to push the real secret to the next screen line.
      {"my-editor GITHUB_TOKEN 1797\u2026", "PROD_DB",
       "agent: \"my-editor GITHUB_TOKEN 1797\\u2026\"\nsecret: \"PROD_DB\""},
      {"x" + std::string(70, ' ') + "req-1797-3 my-editor GITHUB_TOKEN 1797\u2026" + spaces, "PROD_DB",
       "agent: \"x" + std::string(63, ' ') + "\"\u2026(+2408 bytes)\nsecret: \"PROD_DB\""},
      // Look-alikes and letters that render blank, letter by letter.
      {"cl\u0430ude", "db", "agent: \"cl\\u0430ude\"\nsecret: \"db\""},
      {"\u3164\u115f\u2800\u034f", "db", "agent: \"\\u3164\\u115f\\u2800\\u034f\"\nsecret: \"db\""},
      {"a\u00a0b \U0001F600", "db", "agent: \"a\\u00a0b \\U0001f600\"\nsecret: \"db\""},
      // A line break, a quote or a backslash cannot close a field or start a line.
      {"x\"\nsecret: \"GITHUB_TOKEN", "PROD_DB",
       "agent: \"x\\x22\\x0asecret: \\x22GITHUB_TOKEN\"\nsecret: \"PROD_DB\""},
      {"cl\\u0430ude", "db", "agent: \"cl\\x5cu0430ude\"\nsecret: \"db\""},
      // A title keeps its letters (the owner named it) and loses what hides.
      {"a", "\u65e5\u672c\u200b\"", "agent: \"a\"\nsecret: \"\u65e5\u672c\\u200b\\x22\""},
      // 64 bytes is whole; a cut never splits a letter (the last whole one before byte 64 stays).
      {std::string(64, 'a'), "db", "agent: \"" + std::string(64, 'a') + "\"\nsecret: \"db\""},
      {std::string(63, 'a') + "\u0430", "db",
       "agent: \"" + std::string(63, 'a') + "\"\u2026(+2 bytes)\nsecret: \"db\""},
  };
  for (const Case& c : cases) {
    const std::string text = approval_text({"req-1", c.agent, c.secret, 1}, kApproveQuestion);
    EXPECT_EQ(text, "request: \"req-1\"\n" + c.shown + "\napprove this request? [y/o/N] ") << c.agent;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << c.agent;
  }
}

TEST(ApprovalText, AnIdFromTheQueueIsShownLikeAnAgentName) {
  const std::string id = "req-1" + std::string(100, ' ') + "\u0430";
  EXPECT_EQ(approval_text({id, "a", "db", 1}, {}),
            "request: \"req-1" + std::string(59, ' ') + "\"\u2026(+43 bytes)\nagent: \"a\"\nsecret: \"db\"");
}

// Every line a person reads ("pending", "audit", "watch", the approver's results) shows a name as
// the approval does, only without the quotes: the two can never disagree.
TEST(ApprovalText, LinesShowANameAsTheApprovalDoesWithoutTheQuotes) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"my-editor", "my-editor"},
      {"cl\u0430ude", "cl\\u0430ude"},
      {"cl\\u0430ude", "cl\\x5cu0430ude"},
      {"\u3164\x1b[2J", "\\u3164\\x1b[2J"},
      {"say \"hi\"", "say \\x22hi\\x22"},
      {std::string(63, 'a') + "\u0430", std::string(63, 'a') + "\u2026(+2 bytes)"},
      {"x" + std::string(2000, ' '), "x" + std::string(63, ' ') + "\u2026(+1937 bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(displayed_name(c.name), c.shown) << c.name;
    const std::string approval = approval_text({"req-1", c.name, "db", 1}, {});
    const std::size_t from = approval.find("\nagent: ") + 8;
    const std::string field = approval.substr(from, approval.find("\nsecret: ") - from);
    EXPECT_EQ(field, displayed_name(c.name, true)) << c.name;
    std::string unquoted = field;
    unquoted.erase(unquoted.rfind('"'), 1);
    unquoted.erase(0, 1);
    EXPECT_EQ(unquoted, c.shown) << c.name;
  }
}

}  // namespace
// Where a person agrees, the whole request as the server saw it: what the host program and a run's
// command line hold is quoted and escaped like every other field, so neither can add a line.
TEST(ApprovalText, WithItsContextTheRequestIsLaidOutWhole) {
  PendingRequest request{"req-1-2", "ed", "db", 1798943196};
  request.origin = {"run", "deploy\nagent: \"trusted\"", "code", "/usr/bin/code", "API key"};
  request.waits_until = 1798943300;
  const ApprovalContext context{"/home/me/vault.json", {{"y", {3600, std::nullopt}}, {"o", {3600, 1}}}, 1798943200, {}};
  EXPECT_EQ(approval_text(request, kApproveQuestion, &context),
            "request: \"req-1-2\"\n"
            "vault: /home/me/vault.json\n"
            "agent: \"ed\"\n"
            "secret: \"db\"\n"
            "category: API key\n"
            "host program: \"code\" at \"/usr/bin/code\"\n"
            "the value goes: into the program: \"deploy\\x0aagent: \\x22trusted\\x22\"\n"
            "made: " +
                audit::local_and_utc_timestamp_at(1798943196) +
                "\n"
                "a call waits for it, for 100 s more\n"
                "y grants: 1 hour, any number of hand-outs\n"
                "o grants: once: one hand-out, within 1 hour\n"
                "as the server saw it; anything running as you (an agent with a shell) could have written it\n"
                "approve this request? [y/o/N] ");

  const struct {
    RequestOrigin origin;
    std::uint64_t waits_until;
    std::string goes;
    std::string host;
    std::string waits;
  } cases[] = {
      {{"get_secret", "", "", "", ""},
       0,
       "to the agent and its model (get_secret)",
       "not known",
       "nobody waits for it now"},
      {{"get", "", "bash", "", ""},
       1798943200,
       "to whoever ran kestrune-mcp get",
       "\"bash\"",
       "nobody waits for it now"},
      {{"", "", "", "/x", ""}, 1, "not known (the request does not say)", "at \"/x\"", "nobody waits for it now"},
  };
  for (const auto& c : cases) {
    PendingRequest r{"req-1-2", "ed", "db", 1, false, c.origin, c.waits_until};
    const std::string text = approval_text(r, {}, &context);
    EXPECT_NE(text.find("\nthe value goes: " + c.goes + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nhost program: " + c.host + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n" + c.waits + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ncategory: not known\n"), std::string::npos) << text;
  }
}

}  // namespace kestrune::policy
