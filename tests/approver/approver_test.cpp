// The approver's own part around the dialog loop, with a stand-in for its notification-area icon
// and scripted dialogs: the menu it shows for the queue, pausing and resuming, a request chosen in
// the menu or from its balloon shown next (paused or not, shown before or not), a balloon per new
// request, Quit, the audit trail's failure said where the person looks, and the reason it gives
// when it cannot answer at all. The real icon, menu and dialogs are clicked under wine on a virtual
// display (tests/desktop/windows_dialogs_test.sh).
#include "approver/approver.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/watch_dialogs.hpp"
#include "policy/grants.hpp"
#include "policy/pending.hpp"
#include "temp_dir.hpp"
#include "test_os.hpp"
#include "vault_fixtures.hpp"

namespace kestrune::approver {
namespace {

using platform::Confirmation;
using platform::TrayMenuItem;

// What the icon was last told, and every balloon it was asked to show.
class StandinTray final : public platform::TrayIcon {
 public:
  void set_tip(const std::string& text) override { tip = text; }
  void set_menu(std::vector<TrayMenuItem> items) override { menu = std::move(items); }
  std::expected<void, std::string> show_balloon(const std::string& title, const std::string& body) override {
    balloons.push_back(title + ": " + body);
    return {};
  }

  // The command of the menu item whose label starts with `label`; 0 when there is none.
  int command_of(const std::string& label) const {
    for (const TrayMenuItem& item : menu) {
      if (item.label.starts_with(label)) return item.command;
    }
    return 0;
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> all;
    for (const TrayMenuItem& item : menu) all.push_back(item.label);
    return all;
  }

  std::string tip;
  std::vector<TrayMenuItem> menu;
  std::vector<std::string> balloons;
};

// Answers each dialog from a script and remembers which secret each one showed; `while_shown`
// runs while a dialog is open, as the person uses the menu meanwhile.
class AnsweringDialogs final : public platform::Dialogs {
 public:
  explicit AnsweringDialogs(std::vector<Confirmation> answers) : answers_(std::move(answers)) {}
  std::expected<Confirmation, std::string> confirm(const platform::ConfirmDialog& dialog) override {
    const auto at = dialog.description.find("\nsecret: \"");
    shown.push_back(at == std::string::npos ? std::string() : dialog.description.substr(at + 10).substr(0, 2));
    if (while_shown) while_shown(shown.size());
    if (shown.size() > answers_.size()) return std::unexpected(std::string("no answer scripted"));
    return answers_[shown.size() - 1];
  }
  void withdraw() override {}
  std::expected<void, std::string> inform(const platform::MessageDialog&) override { return {}; }
  std::expected<std::optional<platform::WipedText>, std::string> ask_password(
      const platform::PasswordDialog&) override {
    return std::optional<platform::WipedText>();  // cancelled
  }

  std::vector<std::string> shown;  // the first two letters of each secret shown, in order
  std::function<void(std::size_t)> while_shown;

 private:
  std::vector<Confirmation> answers_;
};

class ApproverLoop : public ::testing::Test {
 protected:
  ApproverLoop()
      : approver(vault(), {.quit = [this] { ++quits; }, .open_audit_trail = [this] { return audit_error; }}) {
    approver.attach(&tray);
  }
  std::string vault() const { return dir.file("vault.json"); }
  void queue(const std::vector<policy::PendingRequest>& requests) const {
    ASSERT_TRUE(policy::save_pending(vault(), requests));
  }
  // One turn of the loop: every request it shows now, then it returns.
  void answer(AnsweringDialogs& dialogs) {
    EXPECT_EQ(cli::answer_requests_in_dialogs(vault(), dialogs, false, true, &approver), 0);
  }

  testing::TempDir dir;
  StandinTray tray;
  int quits = 0;
  std::optional<std::string> audit_error;
  Approver approver;
};

const policy::PendingRequest kFirst{"req-1-1", "my-editor", "db", 1};
const policy::PendingRequest kSecond{"req-1-2", "other", "api", 2};

TEST(ApproverMenu, ListsEachWaitingRequestThenTheApproversOwnCommands) {
  const struct {
    const char* what;
    std::vector<policy::PendingRequest> waiting;
    bool paused;
    std::vector<std::string> labels;
    std::string tip;
  } cases[] = {
      {"nothing waits",
       {},
       false,
       {"No request waits", "Pause asking", "Open the audit trail", "Quit"},
       "kestrune-mcp approver: no request waits (vault.json)"},
      {"two wait, paused",
       {kFirst, kSecond},
       true,
       {"\"my-editor\" asks for \"db\" (\"req-1-1\")", "\"other\" asks for \"api\" (\"req-1-2\")", "Resume asking",
        "Open the audit trail", "Quit"},
       "kestrune-mcp approver, paused: 2 requests wait (vault.json)"},
      // An agent's names as the dialog shows them: a look-alike letter escaped, a line break that
      // cannot start a menu line of its own, and an agent's name longer than any line shows (64
      // bytes) and a secret's too long for a menu line (48) cut.
      {"names an agent chose",
       {{"req-1-3", "cl\u0430ude", "Mail & Co\nQuit", 3}, {"req-1-4", std::string(70, 'a'), std::string(50, 'x'), 4}},
       false,
       {"\"cl\\u0430ude\" asks for \"Mail & Co\\x0aQuit\" (\"req-1-3\")",
        "\"" + std::string(64, 'a') + "\"\u2026(+6 bytes) asks for \"" + std::string(48, 'x') +
            "\"\u2026 (\"req-1-4\")",
        "Pause asking", "Open the audit trail", "Quit"},
       "kestrune-mcp approver: 2 requests wait (vault.json)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> commands;
    for (std::size_t i = 0; i < c.waiting.size(); ++i) commands.push_back(kFirstRequestCommand + static_cast<int>(i));
    const auto menu = approver_menu(c.waiting, commands, c.paused);
    std::vector<std::string> labels;
    for (const auto& item : menu) labels.push_back(item.label);
    EXPECT_EQ(labels, c.labels);
    for (std::size_t i = 0; i < c.waiting.size(); ++i) EXPECT_EQ(menu[i].command, commands[i]);
    if (c.waiting.empty()) EXPECT_EQ(menu[0].command, 0) << "the line that says none waits does nothing";
    EXPECT_EQ(menu[menu.size() - 3].command, c.paused ? kResumeCommand : kPauseCommand);
    EXPECT_TRUE(menu[menu.size() - 3].separator_before);
    EXPECT_EQ(menu.back().command, kQuitCommand);
    EXPECT_TRUE(menu.back().separator_before);
    EXPECT_EQ(approver_tip("/home/me/vault.json", c.waiting.size(), c.paused), c.tip);
  }
}

TEST_F(ApproverLoop, WhilePausedNothingIsAskedButARequestChosenInTheMenuIs) {
  queue({kFirst, kSecond});
  approver.on_command(kPauseCommand);
  AnsweringDialogs nothing({});
  answer(nothing);
  EXPECT_TRUE(nothing.shown.empty()) << "a dialog opened while asking was paused";
  EXPECT_EQ(tray.labels().front(), request_label(kFirst));
  EXPECT_EQ(tray.command_of("Resume"), kResumeCommand);
  EXPECT_TRUE(tray.tip.find("paused: 2 requests wait") != std::string::npos) << tray.tip;

  approver.on_command(tray.command_of(request_label(kSecond)));
  AnsweringDialogs second({Confirmation::kApprove});
  answer(second);
  EXPECT_EQ(second.shown, (std::vector<std::string>{"ap"})) << "the chosen one alone, though paused";
  const auto grants = policy::load_grants(vault());
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].secret, "api");
  EXPECT_EQ(tray.labels().front(), request_label(kFirst)) << "the menu follows the queue";
  EXPECT_EQ(tray.labels()[1], "Resume asking");

  approver.on_command(kResumeCommand);
  AnsweringDialogs rest({Confirmation::kDeny});
  answer(rest);
  EXPECT_EQ(rest.shown, (std::vector<std::string>{"db"})) << "resumed: what waits is asked";
  EXPECT_EQ(tray.labels().front(), "No request waits");
}

// A dialog left to close by itself is not shown again by itself; chosen in the menu (here while
// the next one is open) it is shown once more, after the one open now.
TEST_F(ApproverLoop, ARequestChosenInTheMenuIsShownAgainAfterItsDialogClosedUnanswered) {
  queue({kFirst, kSecond});
  AnsweringDialogs dialogs({Confirmation::kTimedOut, Confirmation::kDeny, Confirmation::kApprove});
  dialogs.while_shown = [&](std::size_t count) {
    if (count == 2) approver.on_command(tray.command_of(request_label(kFirst)));
  };
  answer(dialogs);
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"db", "ap", "db"}));
  const auto grants = policy::load_grants(vault());
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].secret, "db");
  EXPECT_TRUE(policy::load_pending(vault()).empty());
}

// The menu is made again whenever the queue changes: a click in the one opened before still names
// its request, and a command of neither menu chooses nothing.
TEST_F(ApproverLoop, AClickInTheMenuOpenedBeforeTheQueueChangedStillNamesItsRequest) {
  const policy::PendingRequest third{"req-1-3", "z", "mail", 3};
  EXPECT_EQ(approver.to_show({kFirst, kSecond}, {kFirst, kSecond}), (std::vector{kFirst, kSecond}));
  const int stale = tray.command_of(request_label(kFirst));
  EXPECT_EQ(approver.to_show({kFirst, kSecond, third}, {third}), std::vector{third});
  EXPECT_NE(tray.command_of(request_label(kFirst)), stale) << "the menu was made again";
  approver.on_command(stale);
  EXPECT_EQ(approver.to_show({kFirst, kSecond, third}, {}), std::vector{kFirst});
  EXPECT_EQ(approver.to_show({kFirst, kSecond, third}, {}), std::vector<policy::PendingRequest>{}) << "once";

  approver.on_command(kFirstRequestCommand + 5000);
  EXPECT_TRUE(approver.to_show({kFirst, kSecond, third}, {}).empty());
  // Chosen, then answered elsewhere before the loop looked: nothing to show.
  approver.on_command(tray.command_of(request_label(kSecond)));
  EXPECT_TRUE(approver.to_show({kFirst, third}, {}).empty());
}

TEST_F(ApproverLoop, ABalloonForEachNewRequestAndItsClickOpensItsDialog) {
  queue({kFirst});
  approver.on_command(kPauseCommand);
  AnsweringDialogs first({});
  answer(first);
  EXPECT_TRUE(tray.balloons.empty()) << "what waited at the start has no balloon";

  queue({kFirst, kSecond});
  answer(first);
  ASSERT_EQ(tray.balloons.size(), 1u);
  EXPECT_EQ(tray.balloons[0],
            std::string(kBalloonTitle) + ": " + request_label(kSecond) + "\nAsking is paused: choose it in the menu.");
  answer(first);
  EXPECT_EQ(tray.balloons.size(), 1u) << "one balloon per request";

  approver.on_balloon_click();
  AnsweringDialogs clicked({Confirmation::kApprove});
  answer(clicked);
  EXPECT_EQ(clicked.shown, (std::vector<std::string>{"ap"}));
}

TEST_F(ApproverLoop, QuitEndsTheLoopAndTheAuditTrailsFailureIsShownInABalloon) {
  approver.on_command(kQuitCommand);
  EXPECT_EQ(quits, 1);
  approver.on_command(kAuditTrailCommand);
  EXPECT_TRUE(tray.balloons.empty()) << "an audit trail that opened says nothing";
  audit_error = "the audit trail could not be opened: no console";
  approver.on_command(kAuditTrailCommand);
  EXPECT_EQ(tray.balloons, (std::vector<std::string>{"kestrune-mcp approver: " + *audit_error}));
}

// A sealed agent key needs the master password before any request is shown: cancelled, the loop
// ends and the approver has the reason, for the box it shows.
TEST_F(ApproverLoop, TheReasonTheLoopCannotAnswerIsKeptForThePerson) {
  const vault::SecretKey data_key = testing::write_test_vault(vault(), {testing::test_item("db", "v", true)});
  testing::write_sealed_agent_key(vault(), data_key, "the agent's key", {});
  queue({kFirst});
  testing::ScopedEnv no_password("KESTRUNE_PASSWORD", std::nullopt);
  AnsweringDialogs dialogs({});
  EXPECT_EQ(cli::answer_requests_in_dialogs(vault(), dialogs, false, true, &approver), 1);
  EXPECT_TRUE(dialogs.shown.empty());
  ASSERT_TRUE(approver.refusal().has_value());
  EXPECT_EQ(*approver.refusal(), std::string(cli::kDialogNeedsPasswordText));
}

}  // namespace
}  // namespace kestrune::approver
