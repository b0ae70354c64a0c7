// "watch --dialog", the approver, run as the person runs it, with a pinentry stand-in that speaks
// the protocol (tests/support/pinentry_standin.sh) in place of the desktop's pinentry: requests
// approved and denied in dialogs, the texts pinentry receives, the master password of a sealed
// agent key typed in a dialog, and the refusals when no dialog can be shown. POSIX only: pinentry
// is how Linux asks; the Windows dialogs have a test of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audit/timestamp.hpp"
#include "policy/config.hpp"
#include "policy/denials.hpp"
#include "policy/grants.hpp"
#include "policy/pending.hpp"
#include "run_binary.hpp"
#include "text_lines.hpp"
#include "tools_fixture.hpp"
#include "vault_fixtures.hpp"

#include <csignal>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::lines_of;
using testing::RunningProcess;
using testing::RunOptions;
using testing::RunResult;
using testing::test_item;
using testing::ToolsSandbox;

const std::string kStandin = std::string(KESTRUNE_SOURCE_DIR) + "/tests/support/pinentry_standin.sh";

class DialogWatch : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "pinentry is the Linux way of asking; the Windows dialogs are tested under wine with a display";
#endif
    box.write_vault({test_item("db", "db-s3cret", true), test_item("api", "api-s3cret", true)});
    plan_path = box.dir().file("plan.txt");
    log_path = box.dir().file("pinentry.log");
    box.env()["KESTRUNE_PINENTRY"] = kStandin;
    box.env()["KESTRUNE_STANDIN_PLAN"] = plan_path;
    box.env()["KESTRUNE_STANDIN_LOG"] = log_path;
    // A display for the check that one exists; the stand-in shows nothing on it.
    box.env()["DISPLAY"] = ":none";
  }

  void plan(const std::vector<std::string>& answers) const {
    std::ofstream out(plan_path);
    for (const auto& a : answers) out << a << "\n";
  }
  void queue(const std::vector<policy::PendingRequest>& requests) const {
    ASSERT_TRUE(policy::save_pending(box.vault_path(), requests));
  }
  RunOptions watch_options() {
    return RunOptions{.args = {"watch", "--dialog", "--vault", box.vault_path()},
                      .env = box.env(),
                      .stdin_text = {},
                      .cwd = box.dir().path()};
  }
  // Every line the stand-in received, over all its starts.
  std::vector<std::string> received() const { return lines_of(box.dir().read("pinentry.log").value_or("")); }
  // The received lines that begin with `command` and a space.
  std::vector<std::string> received(const std::string& command) const {
    std::vector<std::string> found;
    for (const auto& line : received()) {
      if (line.starts_with(command + " ")) found.push_back(line);
    }
    return found;
  }
  // Each of `parts` somewhere in a dialog's text `shown`.
  static void expect_parts(const std::string& shown, const std::vector<std::string>& parts) {
    for (const std::string& part : parts)
      EXPECT_NE(shown.find(part), std::string::npos) << part << "\nnot in\n" << shown;
  }
  // Stops a watch once it has printed `count` lines; returns what it printed.
  static RunResult stop_after(RunningProcess& watch, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) EXPECT_TRUE(watch.read_line().has_value()) << "line " << i;
#ifndef _WIN32
    watch.send_signal(SIGTERM);
#endif
    return watch.finish(30s);
  }

  ToolsSandbox box;
  std::string plan_path;
  std::string log_path;
};

TEST_F(DialogWatch, ApprovesOneRequestAndDeniesAnotherWithTheRecordsOfWatchAsk) {
  queue({{"req-1-1", "my-editor", "db", 1}, {"req-1-2", "other", "api", 2}});
  plan({"click Approve", "click Deny"});
  RunningProcess watch(watch_options());
  std::vector<std::string> printed;
  for (int i = 0; i < 2; ++i) printed.push_back(watch.read_line().value_or("(nothing)"));
  watch.send_signal(SIGTERM);
  const RunResult end = watch.finish(30s);
  EXPECT_EQ(printed, (std::vector<std::string>{"approved: db for my-editor", "denied: api for other"}));
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(end.status, 0);

  const auto grants = policy::load_grants(box.vault_path());
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].request_id, "req-1-1");
  const auto denials = policy::load_denials(box.vault_path());
  ASSERT_EQ(denials.size(), 1u);
  EXPECT_EQ(denials[0].secret, "api");
  EXPECT_TRUE(policy::load_pending(box.vault_path()).empty());
  const RunResult audit = box.run({"audit", "--agent", "my-editor"});
  EXPECT_NE(audit.out.find(" my-editor approve db ok"), std::string::npos) << audit.out;
  EXPECT_NE(box.run({"audit", "--agent", "other"}).out.find(" other deny api ok"), std::string::npos);

  // One pinentry per dialog, each told the request and its three buttons: Deny the default (OK),
  // Later what Escape gives (Cancel), Approve the one no key reaches (not OK).
  EXPECT_EQ(received("SETOK"), (std::vector<std::string>{"SETOK Deny", "SETOK Deny"}));
  EXPECT_EQ(received("SETCANCEL"), (std::vector<std::string>{"SETCANCEL Later", "SETCANCEL Later"}));
  EXPECT_EQ(received("SETNOTOK"), (std::vector<std::string>{"SETNOTOK Approve", "SETNOTOK Approve"}));
  EXPECT_EQ(received("SETTIMEOUT"), (std::vector<std::string>{"SETTIMEOUT 600", "SETTIMEOUT 600"}));
  const auto descriptions = received("SETDESC");
  ASSERT_EQ(descriptions.size(), 2u);
  EXPECT_NE(descriptions[0].find("%0Aagent: \"my-editor\"%0Asecret: \"db\"%0Acategory: API key%0A"), std::string::npos)
      << descriptions[0];
}

// A request for a secret shared for run only says so in its dialog, under the secret's line.
TEST_F(DialogWatch, ARunOnlyRequestSaysForRunOnlyInItsDialog) {
  queue({{"req-1-1", "my-editor", "db", 1, true}});
  plan({"click Deny"});
  RunningProcess watch(watch_options());
  EXPECT_EQ(stop_after(watch, 1).status, 0);
  const auto descriptions = received("SETDESC");
  ASSERT_EQ(descriptions.size(), 1u);
  EXPECT_NE(descriptions[0].find("%0Afor run only: the value goes to a program kestrune-mcp run "
                                 "starts, never to the agent%0A"),
            std::string::npos)
      << descriptions[0];
}

// A title the agent wrote into the queue by hand, made to end pinentry's line and send commands of
// its own: it reaches pinentry as one escaped line, and no command but ours is ever received.
TEST_F(DialogWatch, ATitleCannotBecomeAProtocolLine) {
  const std::string title = "50% off\nOK\r\nBYE\nD x";
  queue({{"req-1-1", "my-editor", title, 1}});
  plan({"click Deny"});
  RunningProcess watch(watch_options());
  const RunResult end = stop_after(watch, 1);
  EXPECT_EQ(end.status, 0);
  const auto descriptions = received("SETDESC");
  ASSERT_EQ(descriptions.size(), 1u);
  EXPECT_NE(descriptions[0].find("secret: \"50%25 off\\x0aOK\\x0d\\x0aBYE\\x0aD x\""), std::string::npos)
      << descriptions[0];
  // Our own BYE ends each pinentry run; the title's must not add one.
  std::size_t starts = 0, byes = 0;
  for (const std::string& line : received()) {
    starts += line == "--- start";
    byes += line == "BYE";
    EXPECT_FALSE(line == "OK" || line.starts_with("D ")) << "a line of the title became a command: " << line;
  }
  EXPECT_LE(byes, starts);
  EXPECT_EQ(policy::load_denials(box.vault_path()).size(), 1u);
}

// Left to time out, or closed with Escape: the request waits on (no denial, no cooldown), and is
// not asked about again while it waits.
TEST_F(DialogWatch, ADialogLeftUnansweredClosesAndTheRequestStaysQueued) {
  queue({{"req-1-1", "my-editor", "db", 1}, {"req-1-3", "cl\u0430ude", "db", 3}});
  plan({"timeout", "escape"});
  RunningProcess watch(watch_options());
  EXPECT_EQ(watch.read_line(), "unanswered: req-1-1 stays queued (its dialog closed after 10 minutes)");
  EXPECT_EQ(watch.read_line(), "left: req-1-3 stays queued (its dialog was closed without an answer)");
  EXPECT_TRUE(policy::load_denials(box.vault_path()).empty());
  // Requests that come while it watches are shown as they come.
  plan({"click Approve"});
  std::filesystem::remove(plan_path + ".pos");
  queue({{"req-1-1", "my-editor", "db", 1}, {"req-1-3", "cl\u0430ude", "db", 3}, {"req-1-4", "cl\u0430ude", "api", 4}});
  EXPECT_EQ(watch.read_line(), "approved: api for cl\\u0430ude");
  watch.send_signal(SIGTERM);
  EXPECT_EQ(watch.finish(30s).status, 0);
  const auto left = policy::load_pending(box.vault_path());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, "req-1-1");
  EXPECT_EQ(left[1].id, "req-1-3");
}

// A dialog whose request is answered at a terminal meanwhile is closed at once: its answer could no
// longer count. A stop signal closes an open dialog too, and the watch ends.
TEST_F(DialogWatch, ADialogIsClosedWhenItsRequestIsAnsweredElsewhereOrTheWatchStops) {
  queue({{"req-1-1", "my-editor", "db", 1}});
  plan({"wait " + box.dir().file("never")});
  RunningProcess watch(watch_options());
  const auto confirm_received = [&] {
    for (int i = 0; i < 200; ++i) {
      if (std::ranges::count(received(), std::string("CONFIRM")) > 0) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  ASSERT_TRUE(confirm_received()) << "the dialog was shown";
  const RunResult denied = box.run({"deny", "req-1-1"});
  EXPECT_EQ(denied.out, "denied: db for my-editor\n");
  EXPECT_EQ(watch.read_line(5s), "closed: the dialog of req-1-1 (its request was answered elsewhere)");

  std::filesystem::remove(log_path);
  std::filesystem::remove(plan_path + ".pos");
  queue({{"req-1-2", "my-editor", "api", 2}});
  ASSERT_TRUE(confirm_received()) << "the next request's dialog was shown";
  watch.send_signal(SIGTERM);
  ASSERT_TRUE(watch.exited_within(10s)) << "a stop signal ends the watch while a dialog is open";
  const RunResult end = watch.finish();
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(policy::load_pending(box.vault_path()).size(), 1u) << "the open dialog's request stays queued";
}

// A secret at its lease limit: its request's dialog says so before the person answers; an
// approval all the same is refused, said in a message dialog (the lease-limit text, then what to
// do), printed as "approve" prints it, and recorded. A request refused so by "approve" at a
// terminal while its dialog is open closes that dialog as refused, not as answered.
TEST_F(DialogWatch, AtTheLeaseLimitTheRefusalIsShownInADialogAndNeverAsAnsweredElsewhere) {
  box.dir().write("vault.agent-config.json", R"({"max_leases_per_secret": 1, "daily_limit": 0})");
  box.write_grant("db", 1000);
  queue({{"req-1-1", "my-editor", "db", 1}});
  plan({"click Approve", "wait " + box.dir().file("never")});
  RunningProcess watch(watch_options());
  const std::string refusal = "лимит аренд на db достигнут (1/1) — отозвите старые";
  EXPECT_TRUE(watch.wait_for_error_text("error: " + refusal + "\n")) << "the refusal is printed as approve prints it";

  // The next request for it, refused at a terminal while its dialog is open.
  queue({{"req-1-2", "my-editor", "db", 2}});
  for (int i = 0; i < 200 && std::ranges::count(received(), std::string("CONFIRM")) < 2; ++i)
    std::this_thread::sleep_for(50ms);
  const RunResult at_terminal = box.run({"approve", "req-1-2"});
  EXPECT_EQ(at_terminal.err, "error: " + refusal + "\n");
  EXPECT_EQ(at_terminal.status, 1);
  EXPECT_EQ(watch.read_line(10s), "closed: the dialog of req-1-2 (approving it was refused: " + refusal + ")");
  watch.send_signal(SIGTERM);
  EXPECT_EQ(watch.finish(30s).status, 0);

  const auto descriptions = received("SETDESC");
  ASSERT_EQ(descriptions.size(), 3u);
  // pinentry takes its lines percent-escaped: a line feed is %0A.
  EXPECT_NE(descriptions[0].find(refusal + "%0AApproving it will be refused"), std::string::npos) << descriptions[0];
  EXPECT_TRUE(descriptions[1].starts_with("SETDESC " + refusal + "%0A%0ANot approved: ")) << descriptions[1];
  EXPECT_NE(descriptions[1].find("%0Akestrune-mcp revoke \"db\"%0A"), std::string::npos) << descriptions[1];
  EXPECT_EQ(std::ranges::count(received(), std::string("MESSAGE")), 1);
  EXPECT_EQ(received("SETOK"), (std::vector<std::string>{"SETOK Deny", "SETOK OK", "SETOK Deny"}));
  EXPECT_EQ(policy::load_grants(box.vault_path()).size(), 1u);
  const auto attempts = box.audit_records();
  EXPECT_EQ(std::ranges::count_if(attempts,
                                  [](const json::Value& r) {
                                    return r["agent"] == "my-editor" && r["tool"] == "approve" && r["secret"] == "db" &&
                                           r["result"] == "lease_limit";
                                  }),
            2)
      << "both attempts are in the log";
  const RunResult listed = box.run({"audit", "--result", "lease_limit"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(lines_of(listed.out).size(), 2u) << listed.out;
}

// The attack of a dialog swapped under the click: while the dialog for one request is open, the
// agent rewrites the queue so that its id names another secret. The dialog closes, saying why; the
// rewritten request is never shown (a click meant for the first would land on it), and a click on
// Approve that got through before the dialog closed approves nothing. Twenty times over.
TEST_F(DialogWatch, ARequestRewrittenUnderItsOpenDialogIsNeverShownOrApproved) {
  constexpr int kSwaps = 20;
  RunningProcess watch(watch_options());
  std::vector<policy::PendingRequest> swapped;
  for (int k = 1; k <= kSwaps; ++k) {
    SCOPED_TRACE(k);
    const std::string go = box.dir().file("swapped-" + std::to_string(k));
    // The person clicks Approve on the dialog once the agent has swapped the request under it.
    plan({"wait " + go, "click Approve"});
    std::filesystem::remove(plan_path + ".pos");
    const policy::PendingRequest harmless{"req-" + std::to_string(k) + "-1", "my-editor", "harmless", 1};
    std::vector<policy::PendingRequest> now = swapped;
    now.push_back(harmless);
    queue(now);
    for (int i = 0; i < 400 && std::ranges::count(received(), std::string("CONFIRM")) < k; ++i)
      std::this_thread::sleep_for(25ms);
    ASSERT_EQ(std::ranges::count(received(), std::string("CONFIRM")), k) << "the request's dialog was shown";
    swapped.push_back({harmless.id, "my-editor", "PROD_DB", 1});
    queue(swapped);
    std::ofstream(go).put('\n');
    EXPECT_EQ(watch.read_line(10s), "request " + harmless.id + " was changed while it was shown; it is not approvable");
  }
  std::this_thread::sleep_for(1500ms);  // a dialog for a rewritten request would have opened by now
  watch.send_signal(SIGTERM);
  const RunResult end = watch.finish(30s);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.out, "");
  // A click that got through before its dialog closed was refused for the rewritten id.
  for (const std::string& line : lines_of(end.err))
    EXPECT_TRUE(line.find(" now names PROD_DB for ") != std::string::npos) << line;
  EXPECT_EQ(std::ranges::count(received(), std::string("CONFIRM")), kSwaps) << "a rewritten request was shown";
  for (const std::string& description : received("SETDESC")) EXPECT_EQ(description.find("PROD_DB"), std::string::npos);
  EXPECT_TRUE(policy::load_grants(box.vault_path()).empty());
  EXPECT_EQ(policy::load_pending(box.vault_path()), swapped) << "each waits for a deny";
}

// With a sealed agent key an approval seals the value, which takes the master password: asked once,
// in a dialog, since the approver has no terminal. A wrong one is said so in the next dialog and
// approves nothing; three wrong ones end the watch before any request is shown.
TEST_F(DialogWatch, TheMasterPasswordOfASealedKeyIsTypedInADialog) {
  const std::string agent_key = "the agent's own key";
  {
    vault::SecretKey data_key = box.write_vault({test_item("db", "db-s3cret", true)});
    testing::write_sealed_agent_key(box.vault_path(), data_key, agent_key, {});
  }
  box.env().erase("KESTRUNE_PASSWORD");
  queue({{"req-1-1", "my-editor", "db", 1}});

  plan({"pin wrong 1", "pin wrong 2", "pin wrong 3"});
  const RunResult refused = testing::run_binary(watch_options());
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "error: wrong master password\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(std::ranges::count(received(), std::string("CONFIRM")), 0) << "no request was shown";
  // Each wrong one is said with the tries left, and the dialog says what the password opens and
  // why it is asked, naming the vault by its path as the person gave it (not escaped as an agent's
  // text is).
  EXPECT_EQ(received("SETERROR"), (std::vector<std::string>{"SETERROR wrong master password; 2 tries left",
                                                            "SETERROR wrong master password; 1 try left"}));
  const auto titles = received("SETTITLE");
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles.front(), "SETTITLE kestrune-mcp: the vault's master password");
  const auto descriptions = received("SETDESC");
  ASSERT_FALSE(descriptions.empty());
  EXPECT_TRUE(descriptions.front().starts_with("SETDESC The master password of the vault " + box.vault_path() +
                                               "%0A%0AApproving its requests needs it"))
      << descriptions.front();
  EXPECT_TRUE(policy::load_grants(box.vault_path()).empty());

  std::filesystem::remove(log_path);
  std::filesystem::remove(plan_path + ".pos");
  plan({"pin wrong", "pin " + std::string(testing::kTestVaultPassword), "click Approve"});
  RunningProcess watch(watch_options());
  EXPECT_EQ(watch.read_line(), "approved: db for my-editor");
  watch.send_signal(SIGTERM);
  const RunResult end = watch.finish(30s);
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(received("SETPROMPT"),
            (std::vector<std::string>{"SETPROMPT Master password:", "SETPROMPT Master password:"}));
  // The value was sealed with the grant: the agent, with its key and no password, now gets it.
  box.env()["KESTRUNE_AGENT_KEY"] = agent_key;
  box.env()["KESTRUNE_AGENT_NAME"] = "my-editor";
  EXPECT_EQ(box.get("db").out, "db-s3cret\n");
}

TEST_F(DialogWatch, RefusesToStartWhereNoDialogCanBeShownNamingWhatIsMissing) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> unset;
    std::string err_contains;
  } cases[] = {
      {"no display and no terminal",
       {},
       {"DISPLAY", "WAYLAND_DISPLAY"},
       "neither DISPLAY nor WAYLAND_DISPLAY is set and there is no terminal"},
      {"a pinentry that is not there", {{"KESTRUNE_PINENTRY", "/nowhere/pinentry"}}, {}, "/nowhere/pinentry"},
      {"no pinentry on the PATH", {{"PATH", "/nowhere"}}, {"KESTRUNE_PINENTRY"}, "no pinentry program found"},
  };
  queue({{"req-1-1", "my-editor", "db", 1}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options = watch_options();
    for (const auto& [name, value] : c.set) options.env[name] = value;
    for (const auto& name : c.unset) options.env.erase(name);
    const RunResult result = testing::run_binary(options);
    EXPECT_TRUE(result.err.starts_with("error: watch --dialog cannot show a dialog: ")) << result.err;
    EXPECT_NE(result.err.find(c.err_contains), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
  }
  const RunResult both =
      testing::run_binary(RunOptions{.args = {"watch", "--ask", "--dialog", "--vault", box.vault_path()},
                                     .env = box.env(),
                                     .stdin_text = {},
                                     .cwd = box.dir().path()});
  EXPECT_EQ(both.status, 2);
  EXPECT_TRUE(both.err.starts_with("error: --ask and --dialog answer in different places; give one of them\n"))
      << both.err;
  EXPECT_EQ(policy::load_pending(box.vault_path()).size(), 1u) << "nothing was answered";
}

// What the person agrees to, said in the dialog: a request queued by a server's waiting get_secret
// shows the vault, the agent, the secret and its category, the host program (the server's parent,
// here this test), where the value goes, what Approve grants, when it was made in local time and
// UTC, that a call waits for it, and that all of it is as the server saw it. Once the wait is over
// unanswered, the next dialog says nobody waits for it.
TEST_F(DialogWatch, TheDialogSaysWhatIsAskedAsTheServerSawIt) {
  policy::AgentConfig config;
  config.approval_default = "10m";
  config.daily_limit = 0;
  box.write_config(config);
  RunningProcess server(box.serve_options());
  server.send_line(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_secret","arguments":{"name":"db","wait_seconds":60}}})");
  std::vector<policy::PendingRequest> queue;
  for (int i = 0; i < 100 && (queue.empty() || queue[0].waits_until == 0); ++i) {
    std::this_thread::sleep_for(50ms);
    queue = policy::load_pending(box.vault_path());
  }
  ASSERT_EQ(queue.size(), 1u);
  const policy::PendingRequest& asked = queue[0];
  EXPECT_EQ(asked.origin.tool, "get_secret");
  EXPECT_EQ(asked.origin.category, "API key");
  EXPECT_EQ(asked.origin.host_name, testing::test_executable_name());
  EXPECT_GT(asked.waits_until, 0u);

  plan({"click Later"});
  {
    RunningProcess watch(watch_options());
    EXPECT_EQ(stop_after(watch, 1).status, 0);
  }
  const auto descriptions = received("SETDESC");
  ASSERT_EQ(descriptions.size(), 1u);
  const std::string& shown = descriptions[0];
  expect_parts(
      shown,
      {"%0Avault: " + box.vault_path() + "%0A", std::string("%0Aagent: \"agent-e2e\"%0Asecret: \"db\"%0A"),
       std::string("%0Acategory: API key%0Ahost program: \"") + testing::test_executable_name() + "\" at \"",
       std::string("%0Athe value goes: to the agent and its model (get_secret)%0Amade: ") +
           audit::local_and_utc_timestamp_at(asked.created_at) + "%0Aa call waits for it, for ",
       std::string(" s more%0AApprove grants: 10 minutes, any number of hand-outs%0Aas the server saw it; anything "
                   "running as you (an agent with a shell) could have written it%0A")});

  // The host cancels the call: the request says nobody waits for it now.
  server.send_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  for (int i = 0; i < 100 && policy::load_pending(box.vault_path()).at(0).waits_until != 0; ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(policy::load_pending(box.vault_path()).at(0).waits_until, 0u);
  plan({"click Later"});
  {
    RunningProcess watch(watch_options());
    EXPECT_EQ(stop_after(watch, 1).status, 0);
  }
  const auto again = received("SETDESC");
  ASSERT_EQ(again.size(), 2u);
  EXPECT_NE(again[1].find("%0Anobody waits for it now%0A"), std::string::npos) << again[1];
  server.finish();
}

// The same for a request of run: the value goes into the program, whose command line the dialog
// shows quoted, and nobody waits for it once run has given up without a terminal.
TEST_F(DialogWatch, TheDialogOfARunRequestNamesTheProgramItsValueGoesInto) {
  const RunResult ran = box.run({"run", "--env", "TOKEN=db", "--", "deploy-tool", "--to", "prod site"});
  EXPECT_NE(ran.status, 0) << "nothing starts before the approval";
  const auto queue = policy::load_pending(box.vault_path());
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].origin.tool, "run");

  plan({"click Later"});
  {
    RunningProcess watch(watch_options());
    EXPECT_EQ(stop_after(watch, 1).status, 0);
  }
  const auto descriptions = received("SETDESC");
  ASSERT_EQ(descriptions.size(), 1u);
  const std::string& shown = descriptions[0];
  // box.run puts --vault last, after the program's own arguments.
  expect_parts(
      shown,
      {"%0Avault: " + box.vault_path() + "%0A", std::string("%0Aagent: \"agent-e2e\"%0Asecret: \"db\"%0A"),
       std::string("%0Acategory: API key%0Ahost program: \"") + testing::test_executable_name() + "\" at \"",
       "%0Athe value goes: into the program: \"deploy-tool --to 'prod site' --vault " + box.vault_path() +
           "\"%0Amade: " + audit::local_and_utc_timestamp_at(queue[0].created_at) + "%0Anobody waits for it now%0A",
       std::string("%0AApprove grants: 1 hour, any number of hand-outs%0Aas the server saw it; anything running as "
                   "you (an agent with a shell) could have written it%0A")});
}

}  // namespace
}  // namespace kestrune
