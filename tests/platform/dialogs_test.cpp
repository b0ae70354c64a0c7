// The pinentry dialogs, with the stand-in the tests ship (tests/support/pinentry_standin.sh) in
// place of the desktop's pinentry: the answers come back as the interface names them, every text
// reaches pinentry as one escaped line, and open_system_dialogs names what is missing. POSIX only:
// Windows shows its own dialogs, tested on their own.
#ifndef _WIN32
#include "platform/dialogs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal.hpp"
#include "temp_dir.hpp"
#include "test_os.hpp"
#include "text_lines.hpp"

namespace kestrune::platform {
namespace {

using testing::lines_of;
using testing::ScopedEnv;
using testing::TempDir;

const std::string kStandinFolder = std::string(KESTRUNE_SOURCE_DIR) + "/tests/support";
const std::string kStandin = kStandinFolder + "/pinentry_standin.sh";

ConfirmDialog request(std::string description = "request: \"req-1\"\nsecret: \"db\"") {
  return ConfirmDialog{.title = "kestrune-mcp: a request waits",
                       .description = std::move(description),
                       .approve_label = "Approve",
                       .deny_label = "Deny",
                       .leave_label = "Later",
                       .timeout_seconds = 600};
}

PasswordDialog password(std::string error = "") {
  return PasswordDialog{.title = "kestrune-mcp",
                        .description = "The master password of vault.json",
                        .prompt = "Master password:",
                        .error = std::move(error)};
}

std::string confirmation_name(const std::expected<Confirmation, std::string>& answer) {
  if (!answer) return "error: " + answer.error();
  switch (*answer) {
    case Confirmation::kApprove: return "approve";
    case Confirmation::kDeny: return "deny";
    case Confirmation::kLeft: return "left";
    case Confirmation::kTimedOut: return "timed out";
    case Confirmation::kWithdrawn: return "withdrawn";
  }
  return "?";
}

std::string password_text(const std::expected<std::optional<WipedText>, std::string>& answer) {
  if (!answer) return "error: " + answer.error();
  if (!answer->has_value()) return "(none)";
  return std::string((*answer)->data(), (*answer)->size());
}

class PinentryDialogs : public ::testing::Test {
 protected:
  void plan(const std::vector<std::string>& answers) const {
    std::ofstream out(dir.file("plan"));
    for (const auto& a : answers) out << a << "\n";
  }

  std::unique_ptr<Dialogs> open() const {
    auto dialogs = open_system_dialogs();
    if (!dialogs) ADD_FAILURE() << dialogs.error();
    return dialogs ? std::move(*dialogs) : nullptr;
  }

  // What each start of the stand-in received, its OPTION lines left out (they follow the terminal
  // and the locale of the test run; OptionsNameTheTerminalAndTheCharacterSet looks at them), and
  // the starts that only asked its flavour (open_system_dialogs does, once) left out too.
  std::vector<std::vector<std::string>> sessions() const {
    std::vector<std::vector<std::string>> found;
    for (const std::string& line : lines_of(dir.read("log").value_or(""))) {
      if (line == "--- start") {
        found.emplace_back();
      } else if (!found.empty() && !line.starts_with("OPTION ")) {
        found.back().push_back(line);
      }
    }
    std::erase(found, std::vector<std::string>{"GETINFO flavor", "BYE"});
    return found;
  }
  std::vector<std::string> options() const {
    std::vector<std::string> found;
    for (const std::string& line : lines_of(dir.read("log").value_or(""))) {
      if (line.starts_with("OPTION ")) found.push_back(line);
    }
    return found;
  }

  TempDir dir;
  ScopedEnv pinentry{"KESTRUNE_PINENTRY", kStandin};
  ScopedEnv plan_file{"KESTRUNE_STANDIN_PLAN", dir.file("plan")};
  ScopedEnv log_file{"KESTRUNE_STANDIN_LOG", dir.file("log")};
  // A display for the check that one exists; the stand-in shows nothing on it.
  ScopedEnv display{"DISPLAY", ":none"};
};

TEST_F(PinentryDialogs, ConfirmAnswersAsThePersonDidOnePinentryEach) {
  plan({"click Approve", "click Deny", "click Later", "timeout"});
  const auto dialogs = open();
  ASSERT_TRUE(dialogs);
  for (const char* expected : {"approve", "deny", "left", "timed out", "timed out"}) {
    EXPECT_EQ(confirmation_name(dialogs->confirm(request())), expected);
  }
  // Deny is CONFIRM's OK button, the default one; Later its Cancel button; Approve the third one,
  // not-OK, which no key reaches.
  const std::vector<std::string> told = {
      "SETTITLE kestrune-mcp: a request waits",
      "SETDESC request: \"req-1\"%0Asecret: \"db\"",
      "SETOK Deny",
      "SETCANCEL Later",
      "SETNOTOK Approve",
      "SETTIMEOUT 600",
      "CONFIRM",
      "BYE",  // libassuan's own, as the dialog closes
  };
  // The fifth found the plan used up, which the stand-in answers as a dialog left to time out.
  EXPECT_EQ(sessions(), std::vector<std::vector<std::string>>(5, told));
}

// Enter, Escape and closing the window in every flavour the stand-in plays, as each flavour's
// pinentry maps them onto its buttons: none of them approves, and none denies but Enter on a
// pinentry whose default button is OK (Deny). Approve takes a click on its own button.
TEST_F(PinentryDialogs, NeitherEnterNorEscapeNorClosingApprovesInAnyFlavour) {
  const std::vector<std::string> keys = {"enter", "escape", "close", "click Approve"};
  // Escape and closing do nothing in curses: the person then clicks Approve in the same dialog.
  const std::vector<std::string> curses_keys = {"enter", "escape",        "click Approve",
                                                "close", "click Approve", "click Approve"};
  const struct {
    const char* flavour;
    std::vector<std::string> plan;
    std::vector<std::string> expected;  // for enter, escape, close and a click on Approve
  } cases[] = {
      {"gtk2", keys, {"left", "left", "left", "approve"}},
      {"qt", keys, {"deny", "left", "left", "approve"}},
      {"curses", curses_keys, {"deny", "approve", "approve", "approve"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flavour);
    const ScopedEnv flavour("KESTRUNE_STANDIN_FLAVOUR", c.flavour);
    std::filesystem::remove(dir.file("plan.pos"));
    plan(c.plan);
    const auto dialogs = open();
    ASSERT_TRUE(dialogs);
    std::vector<std::string> answers;
    for (int i = 0; i < 4; ++i) answers.push_back(confirmation_name(dialogs->confirm(request())));
    EXPECT_EQ(answers, c.expected);
  }
}

// A request answered elsewhere while its dialog is open: withdraw() from another thread ends the
// pinentry, and the dialog after it is shown as usual.
TEST_F(PinentryDialogs, WithdrawClosesTheOpenDialogFromAnotherThread) {
  plan({"wait " + dir.file("never"), "click Approve"});
  const auto dialogs = open();
  ASSERT_TRUE(dialogs);
  std::thread withdrawing([&] {
    // Until the stand-in waits in CONFIRM; before that a withdrawal may find no dialog open.
    for (int i = 0; i < 100 && dir.read("log").value_or("").find("CONFIRM") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    dialogs->withdraw();
  });
  EXPECT_EQ(confirmation_name(dialogs->confirm(request())), "withdrawn");
  withdrawing.join();
  EXPECT_EQ(confirmation_name(dialogs->confirm(request())), "approve");
}

TEST_F(PinentryDialogs, ConfirmSendsOnlyTheTextsItWasGiven) {
  plan({"click OK"});
  const auto dialogs = open();
  ASSERT_TRUE(dialogs);
  const ConfirmDialog bare{
      .title = "", .description = "d", .approve_label = "", .deny_label = "", .leave_label = "", .timeout_seconds = 0};
  // Without labels pinentry keeps its own two (OK, Cancel): nothing can approve.
  EXPECT_EQ(confirmation_name(dialogs->confirm(bare)), "deny");
  EXPECT_EQ(sessions(), (std::vector<std::vector<std::string>>{{"SETDESC d", "CONFIRM", "BYE"}}));
}

// A message is pinentry's dialog with one button (MESSAGE), told its texts escaped like the others;
// it uses no answer of the plan, which goes on to the next dialog.
TEST_F(PinentryDialogs, InformShowsAMessageWithOneButton) {
  plan({"click Approve"});
  const auto dialogs = open();
  ASSERT_TRUE(dialogs);
  const MessageDialog refusal{.title = "kestrune-mcp: a request waits",
                              .description = "лимит аренд на db достигнут (3/3) — отозвите старые\n\n100% refused",
                              .ok_label = "OK",
                              .timeout_seconds = 600};
  const auto shown = dialogs->inform(refusal);
  EXPECT_TRUE(shown) << shown.error();
  EXPECT_EQ(confirmation_name(dialogs->confirm(request())), "approve");
  const auto seen = sessions();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0],
            (std::vector<std::string>{"SETTITLE kestrune-mcp: a request waits",
                                      "SETDESC лимит аренд на db достигнут (3/3) — отозвите старые%0A%0A100%25 "
                                      "refused",
                                      "SETOK OK", "SETTIMEOUT 600", "MESSAGE", "BYE"}));
}

TEST_F(PinentryDialogs, AskPasswordReturnsWhatWasTypedAndNothingWhenCancelled) {
  const std::string tricky = "  100% s3cret %25 with  spaces ";
  plan({"pin hunter2", "pin " + tricky, "cancel", "timeout"});
  const auto dialogs = open();
  ASSERT_TRUE(dialogs);
  EXPECT_EQ(password_text(dialogs->ask_password(password())), "hunter2");
  EXPECT_EQ(password_text(dialogs->ask_password(password("wrong master password"))), tricky);
  EXPECT_EQ(password_text(dialogs->ask_password(password())), "(none)");
  EXPECT_EQ(password_text(dialogs->ask_password(password())), "(none)");
  const auto told = sessions();
  ASSERT_EQ(told.size(), 4u);
  EXPECT_EQ(told[0], (std::vector<std::string>{"SETTITLE kestrune-mcp", "SETDESC The master password of vault.json",
                                               "SETPROMPT Master password:", "SETTIMEOUT 600", "GETPIN", "BYE"}));
  EXPECT_EQ(told[1], (std::vector<std::string>{"SETTITLE kestrune-mcp", "SETDESC The master password of vault.json",
                                               "SETPROMPT Master password:", "SETERROR wrong master password",
                                               "SETTIMEOUT 600", "GETPIN", "BYE"}));
}

// The stand-in's "wait PATH" holds its answer until the file is there: how a test keeps a dialog
// open while it changes something.
TEST_F(PinentryDialogs, TheStandinWaitsForItsFileBeforeAnswering) {
  plan({"wait " + dir.file("go"), "click Approve"});
  const auto dialogs = open();
  ASSERT_TRUE(dialogs);
  auto answer = std::async(std::launch::async, [&] { return confirmation_name(dialogs->confirm(request())); });
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  dir.write("go", "");
  EXPECT_EQ(answer.get(), "approve");
  EXPECT_EQ(dir.read("plan.pos"), "2\n");
}

// A plan line that is no answer to the question (the stand-in answers with an error, as a broken
// pinentry would), and pinentries that end before or while they are spoken to.
TEST_F(PinentryDialogs, APinentryThatFailsIsAnErrorNamingIt) {
  plan({"pin 1234", "click Approve"});
  const auto dialogs = open();
  ASSERT_TRUE(dialogs);
  EXPECT_EQ(confirmation_name(dialogs->confirm(request())), "error: the pinentry program failed: General error");
  EXPECT_EQ(password_text(dialogs->ask_password(password())), "error: the pinentry program failed: General error");

  dir.write("mute", "#!/bin/sh\nexit 1\n");
  // Says its flavour, then ends at the next line.
  dir.write("leaving",
            "#!/bin/sh\necho 'OK Pleased to meet you'\nread -r line\necho 'D gtk2'\necho OK\nread -r line\n");
  for (const char* name : {"mute", "leaving"})
    std::filesystem::permissions(dir.file(name), std::filesystem::perms::owner_all);
  {
    const ScopedEnv mute("KESTRUNE_PINENTRY", dir.file("mute"));
    const auto broken = open_system_dialogs();
    const std::string error = broken ? std::string("a dialog") : broken.error();
    EXPECT_TRUE(error.starts_with("KESTRUNE_PINENTRY names " + dir.file("mute") + ": the pinentry program " +
                                  dir.file("mute") + " could not be started: "))
        << error;
  }
  {
    const ScopedEnv leaving("KESTRUNE_PINENTRY", dir.file("leaving"));
    const auto broken = open();
    ASSERT_TRUE(broken);
    const std::string answer = password_text(broken->ask_password(password()));
    EXPECT_TRUE(answer.starts_with("error: the pinentry program failed: ")) << answer;
  }
}

// Texts made to end pinentry's line and send commands of their own reach it as one escaped line
// each: nothing but our commands is ever received (the one BYE is libassuan's, as it closes).
TEST_F(PinentryDialogs, NoTextCanBecomeAProtocolLine) {
  plan({"click Deny", "cancel"});
  const auto dialogs = open();
  ASSERT_TRUE(dialogs);
  ConfirmDialog hostile = request("50% off\nOK\r\nBYE\nD x\n");
  hostile.title = "t\nCONFIRM";
  hostile.approve_label = "A\r\nOK";
  EXPECT_EQ(confirmation_name(dialogs->confirm(hostile)), "deny");
  PasswordDialog asking = password("\nEND");
  asking.prompt = "P\n%0A";
  EXPECT_EQ(password_text(dialogs->ask_password(asking)), "(none)");

  const auto told = sessions();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0],
            (std::vector<std::string>{"SETTITLE t%0ACONFIRM", "SETDESC 50%25 off%0AOK%0D%0ABYE%0AD x%0A", "SETOK Deny",
                                      "SETCANCEL Later", "SETNOTOK A%0D%0AOK", "SETTIMEOUT 600", "CONFIRM", "BYE"}));
  EXPECT_EQ(told[1],
            (std::vector<std::string>{"SETTITLE kestrune-mcp", "SETDESC The master password of vault.json",
                                      "SETPROMPT P%0A%250A", "SETERROR %0AEND", "SETTIMEOUT 600", "GETPIN", "BYE"}));
}

// A description far over the protocol's 1000-byte line arrives cut, as one line, with the
// commands after it intact.
TEST_F(PinentryDialogs, ALongDescriptionArrivesCutOnOneLine) {
  plan({"click Approve"});
  const auto dialogs = open();
  ASSERT_TRUE(dialogs);
  std::string description;
  while (description.size() < 3000) description += "secret: \"\xE2\x82\xAC%\"\n";
  EXPECT_EQ(confirmation_name(dialogs->confirm(request(description))), "approve");
  const auto told = sessions();
  ASSERT_EQ(told.size(), 1u);
  ASSERT_EQ(told[0].size(), 8u);
  const std::string& line = told[0][1];
  EXPECT_TRUE(line.starts_with("SETDESC secret: \"\xE2\x82\xAC%25\"%0Asecret: ")) << line;
  EXPECT_TRUE(line.ends_with("\xE2\x80\xA6")) << line;
  EXPECT_LE(line.size(), 1000u);
  EXPECT_GT(line.size(), 990u);
  EXPECT_EQ(told[0][6], "CONFIRM");
}

// The options a pinentry on the terminal needs: the terminal only when there is one (the tests
// usually run without), the character set from the first locale variable set.
TEST_F(PinentryDialogs, OptionsNameTheTerminalAndTheCharacterSet) {
  const struct {
    std::optional<std::string> lc_all, lc_ctype, lang;
    std::optional<std::string> sent;
  } cases[] = {
      {"C.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "OPTION lc-ctype=C.UTF-8"},
      {std::nullopt, "de_DE.UTF-8", "fr_FR.UTF-8", "OPTION lc-ctype=de_DE.UTF-8"},
      {"", "", "fr_FR.UTF-8", "OPTION lc-ctype=fr_FR.UTF-8"},
      {std::nullopt, std::nullopt, "x\ny", "OPTION lc-ctype=x%0Ay"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  const ScopedEnv term("TERM", "xterm-256color");
  for (const auto& c : cases) {
    std::filesystem::remove(dir.file("log"));
    std::filesystem::remove(dir.file("plan.pos"));
    plan({"click Approve"});
    const ScopedEnv lc_all("LC_ALL", c.lc_all), lc_ctype("LC_CTYPE", c.lc_ctype), lang("LANG", c.lang);
    const auto dialogs = open();
    ASSERT_TRUE(dialogs);
    EXPECT_EQ(confirmation_name(dialogs->confirm(request())), "approve");
    std::vector<std::string> expected;
    if (terminal_available()) {
      ASSERT_FALSE(options().empty());
      EXPECT_TRUE(options()[0].starts_with("OPTION ttyname=/dev/")) << options()[0];
      expected = {options()[0], "OPTION ttytype=xterm-256color"};
    }
    if (c.sent) expected.push_back(*c.sent);
    EXPECT_EQ(options(), expected) << c.lang.value_or("(LANG unset)");
  }
}

// The pinentry is handed the master password: it is found only by an absolute path, only where
// no other user could have put it, and only one that shows Approve on a button of its own.
TEST_F(PinentryDialogs, ThePinentryIsFoundByItsVariableOrOnThePath) {
  dir.write("not-executable", "#!/bin/sh\n");
  std::filesystem::create_directories(dir.file("bin"));
  std::filesystem::create_symlink(kStandin, dir.file("bin/pinentry"));
  std::filesystem::create_directories(dir.file("bin-without/pinentry"));  // a folder of that name is no program
  // Stand-ins playing GNOME's pinentry, which shows two buttons, and GTK 2's beside it.
  std::filesystem::create_directories(dir.file("gnome"));
  std::filesystem::create_directories(dir.file("gnome-alone"));
  for (const auto& [name, flavour] : {std::pair{"gnome/pinentry", "gnome3"}, std::pair{"gnome/pinentry-gtk-2", "gtk2"},
                                      std::pair{"gnome-alone/pinentry", "gnome3"}}) {
    dir.write(name, "#!/bin/sh\nKESTRUNE_STANDIN_FLAVOUR=" + std::string(flavour) + " exec /bin/sh " + kStandin +
                        " \"$@\"\n");
    std::filesystem::permissions(dir.file(name), std::filesystem::perms::owner_all);
  }
  // A folder anyone may write, and (where the test may give a file away) another user's pinentry.
  std::filesystem::create_directories(dir.file("open"));
  std::filesystem::copy_file(kStandin, dir.file("open/pinentry"));
  std::filesystem::permissions(dir.file("open"), std::filesystem::perms::all);
  std::filesystem::create_directories(dir.file("planted"));
  std::filesystem::copy_file(kStandin, dir.file("planted/pinentry"));
  // Root can give a file away (to nobody, 65534): the way a test plays another user.
  const bool can_plant = ::geteuid() == 0 && ::chown(dir.file("planted/pinentry").c_str(), 65534, 65534) == 0;
  const std::string standin_name = "pinentry_standin.sh";
  const std::string none_found =
      "no pinentry program found: install one (pinentry-gtk2, pinentry-qt, pinentry-curses) or set KESTRUNE_PINENTRY";
  const std::string two_buttons =
      " (gnome3) shows two buttons, so Approve would be one a key reaches (install pinentry-gtk2 or pinentry-qt, or "
      "set KESTRUNE_PINENTRY to one that shows three)";
  const struct {
    const char* what;
    std::optional<std::string> variable;
    std::string path;
    std::string error;         // empty: found, and a dialog is shown
    std::string cwd = {};      // where the program runs, for relative PATH entries
    bool needs_plant = false;  // another user's file
  } cases[] = {
      {"the variable's path", kStandin, "/nowhere", ""},
      {"a name in the variable, on the PATH", standin_name, "/nowhere:" + kStandinFolder, ""},
      {"pinentry on the PATH, empty entries skipped", std::nullopt, "::/nowhere:" + dir.file("bin"), ""},
      {"an empty variable counts as unset", "", dir.file("bin"), ""},
      {"a path to nothing", "/nowhere/pinentry", kStandinFolder,
       "KESTRUNE_PINENTRY names /nowhere/pinentry, which is not an executable file"},
      {"a path to a file that cannot run", dir.file("not-executable"), kStandinFolder,
       "KESTRUNE_PINENTRY names " + dir.file("not-executable") + ", which is not an executable file"},
      {"a name not on the PATH", standin_name, "/nowhere",
       "KESTRUNE_PINENTRY names pinentry_standin.sh, which is no program on the PATH"},
      {"no pinentry on an empty PATH", std::nullopt, "", none_found},
      {"a folder named pinentry", std::nullopt, dir.file("bin-without"), none_found},
      {"relative PATH entries, whatever the working folder holds", std::nullopt, ".:./:bin:", none_found, dir.path()},
      {"a relative path in the variable", "./pinentry", "/nowhere",
       "KESTRUNE_PINENTRY names ./pinentry, which is not an absolute path", dir.file("bin")},
      {"GNOME's pinentry passed over for GTK 2's beside it", std::nullopt, dir.file("gnome"), ""},
      {"GNOME's pinentry alone", std::nullopt, dir.file("gnome-alone"),
       none_found + "; not used: " + dir.file("gnome-alone/pinentry") + two_buttons},
      {"GNOME's pinentry named", dir.file("gnome/pinentry"), "/nowhere",
       "KESTRUNE_PINENTRY names " + dir.file("gnome/pinentry") + ": " + dir.file("gnome/pinentry") + two_buttons},
      {"a folder others may write", std::nullopt, dir.file("open"),
       none_found + "; not used: " + dir.file("open/pinentry") + ": " + dir.file("open") +
           " may be written by other users"},
      {"another user's pinentry first on the PATH",
       std::nullopt,
       dir.file("planted") + ":" + dir.file("bin"),
       "",
       {},
       true},
      {"another user's pinentry alone",
       std::nullopt,
       dir.file("planted"),
       none_found + "; not used: " + dir.file("planted/pinentry") + ": " + dir.file("planted/pinentry") +
           " is owned by another user",
       {},
       true},
      {"another user's pinentry named",
       dir.file("planted/pinentry"),
       "/nowhere",
       "KESTRUNE_PINENTRY names " + dir.file("planted/pinentry") +
           ", which is not used: " + dir.file("planted/pinentry") + " is owned by another user",
       {},
       true},
  };
  const std::filesystem::path started_in = std::filesystem::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_plant && !can_plant) continue;  // said once, below
    std::filesystem::remove(dir.file("plan.pos"));
    plan({"click Approve"});
    if (!c.cwd.empty()) std::filesystem::current_path(c.cwd);
    const ScopedEnv variable("KESTRUNE_PINENTRY", c.variable);
    const ScopedEnv path("PATH", c.path);
    auto dialogs = open_system_dialogs();
    std::filesystem::current_path(started_in);
    if (!c.error.empty()) {
      EXPECT_EQ(dialogs ? std::string("a dialog") : dialogs.error(), c.error);
      continue;
    }
    ASSERT_TRUE(dialogs) << dialogs.error();
    // The stand-in is a shell script: its own commands come from where they always are.
    const ScopedEnv tools("PATH", "/usr/bin:/bin");
    EXPECT_EQ(confirmation_name((*dialogs)->confirm(request())), "approve");
  }
  if (!can_plant) std::printf("note: another user's pinentry was not planted (the test cannot give a file away)\n");
}

TEST_F(PinentryDialogs, NoDisplayAndNoTerminalIsNamedAsSuch) {
  if (terminal_available()) GTEST_SKIP() << "this process has a terminal, where a pinentry could ask";
  const struct {
    std::optional<std::string> display, wayland;
    bool shown;
  } cases[] = {
      {std::nullopt, std::nullopt, false},
      {"", "", false},
      {std::nullopt, "wayland-0", true},
      {":0", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const ScopedEnv display_env("DISPLAY", c.display), wayland_env("WAYLAND_DISPLAY", c.wayland);
    const auto dialogs = open_system_dialogs();
    EXPECT_EQ(dialogs.has_value(), c.shown) << c.display.value_or("(unset)") << " " << c.wayland.value_or("(unset)");
    if (!c.shown && !dialogs) {
      EXPECT_EQ(dialogs.error(),
                "no way to show a dialog: neither DISPLAY nor WAYLAND_DISPLAY is set and there is no terminal");
    }
  }
}

}  // namespace
}  // namespace kestrune::platform
#endif  // _WIN32
