// "watch --dialog" with a scripted stand-in for the desktop's dialogs: what each dialog shows, and
// that each answer is carried out as "watch --ask" carries out a typed one. The real dialogs
// (pinentry, the Windows ones) have their own end-to-end tests.
#include "cli/watch_dialogs.hpp"

#include <gtest/gtest.h>

#include "audit/timestamp.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audit/log.hpp"
#include "platform/clock.hpp"
#include "policy/denials.hpp"
#include "policy/grants.hpp"
#include "policy/pending.hpp"
#include "temp_dir.hpp"

namespace kestrune::cli {
namespace {

using platform::Confirmation;

// Answers each dialog from a script, remembering what it was shown; `while_shown` runs while a
// dialog is "open", as another process would act meanwhile.
class ScriptedDialogs final : public platform::Dialogs {
 public:
  explicit ScriptedDialogs(std::vector<Confirmation> answers) : answers_(std::move(answers)) {}

  // A scripted kWithdrawn is a dialog nobody answers: it waits, 10 s at most, to be withdrawn.
  std::expected<Confirmation, std::string> confirm(const platform::ConfirmDialog& dialog) override {
    withdrawn_ = false;
    shown.push_back(dialog);
    if (while_shown) while_shown(shown.size());
    if (shown.size() > answers_.size()) return std::unexpected(std::string("no answer scripted"));
    const Confirmation answer = answers_[shown.size() - 1];
    if (answer != Confirmation::kWithdrawn) return answer;
    for (int i = 0; i < 200 && !withdrawn_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!withdrawn_) return std::unexpected(std::string("never withdrawn"));
    return answer;
  }
  void withdraw() override { withdrawn_ = true; }
  std::expected<void, std::string> inform(const platform::MessageDialog& dialog) override {
    told.push_back(dialog);
    return {};
  }
  std::expected<std::optional<platform::WipedText>, std::string> ask_password(
      const platform::PasswordDialog&) override {
    ADD_FAILURE() << "no password is asked without a sealed agent key";
    return std::optional<platform::WipedText>();
  }

  std::vector<platform::ConfirmDialog> shown;
  std::vector<platform::MessageDialog> told;
  std::function<void(std::size_t)> while_shown;

 private:
  std::vector<Confirmation> answers_;
  std::atomic<bool> withdrawn_ = false;
};

class WatchDialogs : public ::testing::Test {
 protected:
  std::string vault() const { return dir.file("v.json"); }
  void queue(const std::vector<policy::PendingRequest>& requests) const {
    ASSERT_TRUE(policy::save_pending(vault(), requests));
  }
  // The secret named on a dialog's "secret:" line.
  static std::string secret_shown(const platform::ConfirmDialog& dialog) {
    const auto at = dialog.description.find("\nsecret: \"");
    if (at == std::string::npos) return {};
    const auto from = at + 10;
    return dialog.description.substr(from, dialog.description.find('"', from) - from);
  }

  testing::TempDir dir;
};

TEST_F(WatchDialogs, EachRequestHasItsDialogAndEachAnswerIsCarriedOut) {
  queue({{"req-1-1", "x", "db", 1}, {"req-1-2", "y", "api", 2}, {"req-1-3", "z", "later", 3}});
  ScriptedDialogs dialogs({Confirmation::kApprove, Confirmation::kDeny, Confirmation::kTimedOut});
  EXPECT_EQ(answer_requests_in_dialogs(vault(), dialogs, false, true), 0);

  ASSERT_EQ(dialogs.shown.size(), 3u);
  const platform::ConfirmDialog& first = dialogs.shown[0];
  EXPECT_EQ(first.title, "kestrune-mcp: a request waits");
  EXPECT_EQ(first.description,
            "An agent asks for a secret of your vault.\n"
            "\n"
            "request: \"req-1-1\"\n"
            "vault: " +
                vault() +
                "\n"
                "agent: \"x\"\n"
                "secret: \"db\"\n"
                "category: not known (the approver holds no key to the vault)\n"
                "host program: not known\n"
                "the value goes: not known (the request does not say)\n"
                "made: " +
                audit::local_and_utc_timestamp_at(1) +
                "\n"
                "nobody waits for it now\n"
                "Approve grants: 1 hour, any number of hand-outs\n"
                "as the server saw it; anything running as you (an agent with a shell) could have written it\n"
                "\n"
                "Approve this request?");
  EXPECT_EQ(first.approve_label, "Approve");
  EXPECT_EQ(first.deny_label, "Deny");
  EXPECT_EQ(first.leave_label, "Later");
  EXPECT_EQ(first.timeout_seconds, 600);

  const auto grants = policy::load_grants(vault());
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].secret, "db");
  EXPECT_EQ(grants[0].agent, "x");
  const auto denials = policy::load_denials(vault());
  ASSERT_EQ(denials.size(), 1u);
  EXPECT_EQ(denials[0].secret, "api");
  // A dialog that closed by itself leaves its request for the human to answer elsewhere.
  const auto left = policy::load_pending(vault());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "req-1-3");
}

// The agent may rewrite the queue while the person reads a dialog: the answer is about the request
// shown, so an id that names another secret by then approves nothing, and the rewritten request is
// never shown (it waits for a deny), so a second click cannot approve it either.
TEST_F(WatchDialogs, AnApprovalGoesOnlyToTheRequestTheDialogShowed) {
  queue({{"req-1-1", "x", "harmless", 1}});
  ScriptedDialogs dialogs({Confirmation::kApprove, Confirmation::kApprove});
  dialogs.while_shown = [&](std::size_t) { queue({{"req-1-1", "x", "PROD_DB", 1}}); };
  EXPECT_EQ(answer_requests_in_dialogs(vault(), dialogs, false, true), 0);
  EXPECT_TRUE(policy::load_grants(vault()).empty());
  EXPECT_EQ(dialogs.shown.size(), 1u) << "the rewritten request was shown again";
  EXPECT_EQ(policy::load_pending(vault()), (std::vector<policy::PendingRequest>{{"req-1-1", "x", "PROD_DB", 1}}));
}

// Escape, closing the dialog or Later leave the request waiting, as a line that is neither yes nor
// no does at a terminal: no denial, no cooldown, and it is not shown again while it waits.
TEST_F(WatchDialogs, ADialogClosedWithoutAnAnswerLeavesItsRequestQueued) {
  queue({{"req-1-1", "x", "db", 1}});
  ScriptedDialogs dialogs({Confirmation::kLeft});
  EXPECT_EQ(answer_requests_in_dialogs(vault(), dialogs, false, true), 0);
  EXPECT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(policy::load_pending(vault()).size(), 1u);
  EXPECT_TRUE(policy::load_denials(vault()).empty());
  EXPECT_TRUE(policy::load_grants(vault()).empty());
}

// A click meant for a dialog that closed under the pointer must not land on the next one: the next
// opens no sooner than a second after.
TEST_F(WatchDialogs, ADialogOpensNoSoonerThanASecondAfterTheLastClosed) {
  queue({{"req-1-1", "x", "a", 1}, {"req-1-2", "x", "b", 2}, {"req-1-3", "x", "c", 3}});
  ScriptedDialogs dialogs({Confirmation::kDeny, Confirmation::kLeft, Confirmation::kTimedOut});
  std::vector<std::chrono::steady_clock::time_point> opened;
  dialogs.while_shown = [&](std::size_t) { opened.push_back(std::chrono::steady_clock::now()); };
  EXPECT_EQ(answer_requests_in_dialogs(vault(), dialogs, false, true), 0);
  ASSERT_EQ(opened.size(), 3u);
  for (std::size_t i = 1; i < opened.size(); ++i) EXPECT_GE(opened[i] - opened[i - 1], kDialogGap) << i;
}

TEST_F(WatchDialogs, RequestsArrivingWhileADialogIsOpenAreShownNextOneAfterAnother) {
  queue({{"req-1-1", "x", "first", 1}});
  ScriptedDialogs dialogs({Confirmation::kDeny, Confirmation::kDeny, Confirmation::kDeny});
  dialogs.while_shown = [&](std::size_t count) {
    if (count == 1) queue({{"req-1-1", "x", "first", 1}, {"req-1-2", "y", "second", 2}, {"req-1-3", "z", "third", 3}});
  };
  EXPECT_EQ(answer_requests_in_dialogs(vault(), dialogs, false, true), 0);
  ASSERT_EQ(dialogs.shown.size(), 3u);
  EXPECT_EQ(secret_shown(dialogs.shown[0]), "first");
  EXPECT_EQ(secret_shown(dialogs.shown[1]), "second");
  EXPECT_EQ(secret_shown(dialogs.shown[2]), "third");
  EXPECT_EQ(policy::load_denials(vault()).size(), 3u);
  EXPECT_TRUE(policy::load_pending(vault()).empty());
}

// Answered at a terminal (here: denied by another process) while its dialog is open: the dialog is
// closed, since its answer could no longer count, and the watch goes on.
TEST_F(WatchDialogs, ADialogWhoseRequestIsAnsweredElsewhereIsClosed) {
  queue({{"req-1-1", "x", "db", 1}, {"req-1-2", "y", "api", 2}});
  ScriptedDialogs dialogs({Confirmation::kWithdrawn, Confirmation::kApprove});
  dialogs.while_shown = [&](std::size_t count) {
    if (count == 1) ASSERT_TRUE(policy::deny_request(vault(), "req-1-1", nullptr));
  };
  EXPECT_EQ(answer_requests_in_dialogs(vault(), dialogs, false, true), 0);
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(secret_shown(dialogs.shown[1]), "api");
  EXPECT_EQ(policy::load_denials(vault()).size(), 1u);
  const auto grants = policy::load_grants(vault());
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].secret, "api");
}

// Approving a secret that has as many live grants as max_leases_per_secret allows is refused and
// takes the request out of the queue: the person is told so before they answer, in the request's
// dialog, and once more in a dialog when they approve all the same; the attempt is in the log.
TEST_F(WatchDialogs, AtTheLeaseLimitTheDialogSaysSoAndARefusedApprovalIsShownAndRecorded) {
  dir.write("v.agent-config.json", R"({"max_leases_per_secret": 1})");
  const policy::Grant live{"db", "y", platform::unix_now() + 1000, "req-0-1"};
  ASSERT_TRUE(policy::save_grants(vault(), {live}));
  const policy::PendingRequest request{"req-1-1", "x", "db", 1};
  queue({request});
  ScriptedDialogs dialogs({Confirmation::kApprove});
  EXPECT_EQ(answer_requests_in_dialogs(vault(), dialogs, false, true), 0);

  // The dialog as below the limit (EachRequestHasItsDialog... holds it), the warning before the question.
  std::string expected = request_dialog(request, vault(), kCategoryUnknown).description;
  expected.insert(expected.rfind("Approve this request?"),
                  "лимит аренд на db достигнут (1/1) — отозвите старые\n"
                  "Approving it will be refused: the secret already has as many live grants as max_leases_per_secret "
                  "allows. End one first with: kestrune-mcp revoke \"db\"\n\n");
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].description, expected);
  ASSERT_EQ(dialogs.told.size(), 1u);
  EXPECT_EQ(dialogs.told[0].title, "kestrune-mcp: not approved");
  EXPECT_EQ(dialogs.told[0].description,
            "лимит аренд на db достигнут (1/1) — отозвите старые\n"
            "\n"
            "Not approved: \"db\" already has 1 of at most 1 live grants (max_leases_per_secret), and the request "
            "\"req-1-1\" was removed. To let it through, end a grant that is no longer needed:\n"
            "kestrune-mcp revoke \"db\"\n"
            "(or kestrune-mcp revoke \"db\" AGENT for one agent's), then approve the agent's next request.");
  EXPECT_EQ(dialogs.told[0].ok_label, "OK");
  EXPECT_EQ(policy::load_grants(vault()), std::vector<policy::Grant>{live});
  EXPECT_TRUE(policy::load_pending(vault()).empty());

  const auto records = audit::load_audit(vault());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["agent"], "x");
  EXPECT_EQ(records[0]["tool"], "approve");
  EXPECT_EQ(records[0]["secret"], "db");
  EXPECT_EQ(records[0]["result"], "lease_limit");

  // Below the limit the dialog is as ever.
  ASSERT_TRUE(policy::revoke_grants(vault(), "db", std::nullopt));
  queue({{"req-1-2", "x", "db", 2}});
  ScriptedDialogs again({Confirmation::kApprove});
  EXPECT_EQ(answer_requests_in_dialogs(vault(), again, false, true), 0);
  ASSERT_EQ(again.shown.size(), 1u);
  EXPECT_EQ(again.shown[0].description.find("лимит"), std::string::npos) << again.shown[0].description;
  EXPECT_TRUE(again.told.empty());
  EXPECT_EQ(policy::load_grants(vault()).size(), 1u);
}

// The line for a dialog closed because its request left the queue says what the files tell: a
// request refused by the lease limit elsewhere was not answered.
TEST(WatchDialogLines, AClosedDialogSaysWhetherItsRequestWasAnsweredOrRefusedByTheLeaseLimit) {
  const policy::PendingRequest request{"req-1-1", "x", "db\n", 1};
  EXPECT_EQ(withdrawn_line(request), "closed: the dialog of req-1-1 (its request was answered elsewhere)");
  EXPECT_EQ(withdrawn_line(request, pipeline::LeaseLimit{3, 3}),
            "closed: the dialog of req-1-1 (approving it was refused: лимит аренд на db\\x0a достигнут (3/3) — "
            "отозвите старые)");
}

// A dialog that cannot be shown loses nothing: its request waits, and the next one is still shown.
TEST_F(WatchDialogs, ADialogThatFailsLeavesItsRequestQueued) {
  queue({{"req-1-1", "x", "db", 1}});
  ScriptedDialogs dialogs({});
  EXPECT_EQ(answer_requests_in_dialogs(vault(), dialogs, false, true), 0);
  EXPECT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(policy::load_pending(vault()).size(), 1u);
  EXPECT_TRUE(policy::load_grants(vault()).empty());
  EXPECT_TRUE(policy::load_denials(vault()).empty());
}

}  // namespace
}  // namespace kestrune::cli
