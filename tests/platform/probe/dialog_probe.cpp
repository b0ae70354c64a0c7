// kestrune-dialog-probe (Windows): shows one of the system's dialogs and writes the answer, for
// the test that answers it as a person would (windows_dialogs_test.sh, under Xvfb and wine).
//   [--fallback] confirm TITLE SECONDS  writes "approve", "deny", "left" (closed without an
//                                       answer) or "timed-out"
//   [--fallback] withdrawn TITLE SECONDS
//                                       withdraws the dialog from another thread after SECONDS
//                                       and writes "withdrawn"
//   [--fallback] password TITLE ERROR   writes "password:" and the typed password, or "cancelled"
//   notify TITLE BODY                   shows a notification and writes "shown", removes the
//                                       notifier 3 s later and writes "removed", ends 3 s later
// --fallback shows the older dialogs, which systems without the newer ones get. A failure is
// written as "error: TEXT" to standard error, with status 1.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.hpp"
#include "platform/dialogs.hpp"
#include "platform/notification.hpp"
#include "platform/windows/fallback_dialogs.hpp"

namespace {

using namespace kestrune::platform;

int fail(const std::string& text) {
  std::fprintf(stderr, "error: %s\n", text.c_str());
  return 1;
}

// A line the test reads while the probe goes on.
void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

int run(std::vector<std::string> args) {
  const bool fallback = !args.empty() && args[0] == "--fallback";
  if (fallback) args.erase(args.begin());
  if (args.size() != 3) return fail("usage: [--fallback] confirm|withdrawn|password|notify TITLE TEXT");
  if (args[0] == "notify") {
    auto notifier = open_desktop_notifier();
    if (auto shown = notifier->show(args[1], args[2]); !shown) return fail(shown.error());
    say("shown");
    ::Sleep(3000);
    notifier.reset();
    say("removed");
    ::Sleep(3000);
    return 0;
  }
  auto dialogs = fallback ? windows::open_fallback_dialogs() : open_system_dialogs();
  if (!dialogs) return fail(dialogs.error());
  if (args[0] == "confirm" || args[0] == "withdrawn") {
    const bool withdrawn = args[0] == "withdrawn";
    const ConfirmDialog dialog{.title = args[1],
                               .description = "Request 7f3a\nAgent: \"probe\"\nSecret: \"Mail & Co\"",
                               .approve_label = "Approve",
                               .deny_label = "Deny",
                               .leave_label = "Later",
                               .timeout_seconds = withdrawn ? 120 : std::stoi(args[2])};
    std::thread withdrawing;
    if (withdrawn) {
      withdrawing = std::thread([&, seconds = std::stoi(args[2])] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        (*dialogs)->withdraw();
      });
    }
    const auto answer = (*dialogs)->confirm(dialog);
    if (withdrawing.joinable()) withdrawing.join();
    if (!answer) return fail(answer.error());
    const char* words[] = {"approve", "deny", "left", "timed-out", "withdrawn"};
    std::printf("%s\n", words[static_cast<int>(*answer)]);
    return 0;
  }
  if (args[0] == "password") {
    const PasswordDialog dialog{
        .title = args[1], .description = "Unlock the vault", .prompt = "Master password:", .error = args[2]};
    const auto typed = (*dialogs)->ask_password(dialog);
    if (!typed) return fail(typed.error());
    if (!*typed) {
      std::printf("cancelled\n");
    } else {
      std::printf("password:%s\n", (*typed)->c_str());
    }
    return 0;
  }
  return fail("unknown dialog: " + args[0]);
}

}  // namespace

int main(int argc, char** argv) {
  auto args = kestrune::platform::program_arguments(argc, argv);
  if (!args) return fail("an argument is not valid Unicode");
  const int status = run(std::move(*args));
  std::fflush(stdout);
  return status;
}
