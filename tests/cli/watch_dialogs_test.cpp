// "watch --dialog" with a scripted stand-in for the desktop's dialogs: what each dialog shows, and
// that each answer is carried out as "watch --ask" carries out a typed one. The real dialogs
// (pinentry, the Windows ones) have their own end-to-end tests.
#include "cli/watch_dialogs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
  std::expected<std::optional<platform::WipedText>, std::string> ask_password(
      const platform::PasswordDialog&) override {
    ADD_FAILURE() << "no password is asked without a sealed agent key";
    return std::optional<platform::WipedText>();
  }

  std::vector<platform::ConfirmDialog> shown;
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
            "agent: \"x\"\n"
            "secret: \"db\"\n"
            "category: not known (the approver holds no key to the vault)\n"
            "made: 1970-01-01T00:00:01Z\n"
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
