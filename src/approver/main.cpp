// kestrune-approver (Windows, no console): answers the agents' requests for one vault in dialogs,
// as `kestrune-mcp watch --dialog` does, with an icon of its own in the notification area.
//   kestrune-approver [--vault <path>]          from the Start menu, or at login
//   kestrune-approver --at-login on|off [--vault <path>]
// Without a console it says what it has to say in a message box; given standard streams (a Command
// Prompt that redirected them, a script, a test) it prints there instead, and asks nothing.
#include <span>
#include <string>
#include <vector>

#include "approver/approver.hpp"
#include "approver/vault_choice.hpp"
#include "cli/arguments.hpp"
#include "cli/command.hpp"
#include "cli/output.hpp"
#include "cli/watch_dialogs.hpp"
#include "kestrune_version.hpp"
#include "platform/approver_lock.hpp"
#include "platform/console.hpp"
#include "platform/console_window.hpp"
#include "platform/dialogs.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/identity.hpp"
#include "platform/plain_dialogs.hpp"
#include "platform/tray.hpp"
#include "platform/user_settings.hpp"
#include "platform/watch.hpp"

namespace {

using namespace kestrune;
using approver::kTitle;

constexpr std::string_view kUsage =
    "usage: kestrune-approver [--vault <path>] [--at-login on|off]\n"
    "\n"
    "Answers the agents' requests for your vault in dialogs, as kestrune-mcp watch --dialog does,\n"
    "with an icon in the notification area whose menu lists the requests waiting, pauses and\n"
    "resumes the asking, opens the audit trail and quits. The vault: --vault, else KESTRUNE_VAULT,\n"
    "else the vault file you chose in it before. One approver per vault runs at a time.\n"
    "\n"
    "  --at-login on   start it whenever you log in (for the vault --vault names, when given)\n"
    "  --at-login off  no longer start it at login\n"
    "  --help, --version";

const cli::Grammar kGrammar{.options = {{"--at-login", cli::OptionValue::kRequired}, {"--version"}},
                            .usage = "[--vault <path>] [--at-login on|off]"};

// Says `text` where the person sees it: on standard output when there is one, else in a box.
int tell(const std::string& text) {
  if (platform::standard_output_attached()) {
    platform::write_output_line(text);
  } else {
    (void)platform::show_message(std::string(kTitle), text, platform::MessageKind::kInformation);
  }
  return cli::kExitOk;
}

// The program's error texts are written to follow "error: "; in a box of their own they start
// as a sentence does.
std::string as_sentence(std::string text) {
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 32);
  if (!text.empty() && text.back() != '.' && text.back() != '\n') text += '.';
  return text;
}

// Started from the Start menu or at login there is no standard error to read: then a box says it.
void say_error(const std::string& text) {
  if (platform::standard_error_attached()) {
    platform::write_error_line("error: " + text);
  } else {
    (void)platform::show_message(std::string(kTitle), as_sentence(text), platform::MessageKind::kError);
  }
}

int refuse(const std::string& text, int status = cli::kExitError) {
  say_error(text);
  return status;
}

int set_at_login(const std::string& value, const std::optional<std::string>& vault) {
  if (value != "on" && value != "off") return refuse("--at-login takes on or off, not " + value, cli::kExitUsage);
  std::optional<std::vector<std::string>> args;
  if (value == "on") {
    args.emplace();
    if (vault) args = std::vector<std::string>{"--vault", platform::full_path(*vault)};
  }
  if (auto set = platform::set_login_start(std::string(approver::kProgramName), args); !set) {
    return refuse("the start at login could not be changed: " + set.error());
  }
  if (value == "off") return tell("The approver no longer starts when you log in.");
  return tell("The approver starts whenever you log in, from the next login on: " +
              platform::login_start(std::string(approver::kProgramName)).value_or(std::string()));
}

bool is_vault_file(const std::string& path) { return platform::path_exists(path) && !platform::is_folder(path); }

std::optional<std::string> given(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The vault, or nothing once the person was told why there is none: the refusing dialog offers
// the file dialog, and the file chosen there is remembered for the account. A caller that gave it
// a standard error is told there instead, and asked nothing.
std::optional<std::string> choose_vault(const std::optional<std::string>& argument) {
  const std::string program(approver::kProgramName);
  auto vault = approver::approver_vault(
      {.argument = given(argument),
       .environment = given(platform::env_var("KESTRUNE_VAULT")),
       .remembered = given(platform::remembered_setting(program, std::string(approver::kVaultSetting)))},
      is_vault_file);
  if (vault) return platform::full_path(*vault);
  if (platform::standard_error_attached()) {
    say_error(vault.error());
    return std::nullopt;
  }
  const auto choose =
      platform::ask_yes_no(std::string(kTitle), vault.error() + "\n\n" + std::string(approver::kChooseQuestion));
  if (!choose || !*choose) return std::nullopt;
  auto chosen = platform::choose_file(std::string(approver::kChooseTitle), "Vaults", "*.json");
  if (!chosen) {
    refuse("the file dialog could not be shown: " + chosen.error());
    return std::nullopt;
  }
  if (!*chosen) return std::nullopt;
  if (auto kept = platform::remember_setting(program, std::string(approver::kVaultSetting), **chosen); !kept) {
    refuse("the chosen vault could not be remembered: " + kept.error());
  }
  return **chosen;
}

int run(std::span<const std::string> args) {
  auto parsed = cli::parse_arguments(approver::kProgramName, args, kGrammar);
  if (!parsed) return refuse(parsed.error() + " (kestrune-approver --help shows how it is used)", cli::kExitUsage);
  if (parsed->help) return tell(std::string(kUsage));
  if (parsed->has("--version")) return tell(std::string(approver::kProgramName) + " " + std::string(kVersion));
  if (const auto at_login = parsed->value("--at-login")) return set_at_login(*at_login, parsed->vault);

  const std::optional<std::string> vault = choose_vault(parsed->vault);
  if (!vault) return cli::kExitError;
  if (auto problem = cli::vault_path_problem(*vault)) return refuse(*problem);

  // A second approver of the vault asks nothing: it opens the first one's menu instead.
  auto lock = platform::ApproverLock::take(*vault);
  if (!lock) {
    if (platform::bring_tray_menu_forward(platform::approver_lock_name(*vault))) {
      if (platform::standard_output_attached()) {
        platform::write_output_line("The approver of this vault runs already: its menu is open.");
      }
      return cli::kExitOk;
    }
    return refuse(cli::approver_held_text(lock.error()));
  }
  auto dialogs = platform::open_system_dialogs();
  if (!dialogs) return refuse("no dialog can be shown: " + dialogs.error());

  approver::Approver approver(*vault, approver::system_actions(*vault));
  int status = cli::kExitOk;
  {
    // In the notification area from the start, before the master password is asked.
    auto tray = platform::open_tray_icon(platform::approver_lock_name(*vault), approver::approver_tip(*vault, 0, false),
                                         approver.events());
    if (!tray) return refuse("the approver's icon cannot be shown: " + tray.error());
    approver.attach(tray->get());
    platform::catch_stop_signals();
    status = cli::answer_requests_in_dialogs(*vault, **dialogs, false, false, &approver);
    approver.attach(nullptr);
  }
  // Said once the icon is gone (on standard error the loop has said it already).
  if (const auto& refusal = approver.refusal(); refusal && !platform::standard_error_attached()) say_error(*refusal);
  return status;
}

}  // namespace

// The standard streams, when it was given them, are made ready as the console programs' are
// (binary, so that a line ends in a line feed alone). Without them (started from Explorer or at
// login) the C runtime has no streams to change, and none is touched.
int main(int argc, char** argv) {
  if (platform::standard_output_attached() && platform::standard_error_attached()) platform::prepare_process();
  auto arguments = platform::program_arguments(argc, argv);
  if (!arguments) return refuse("argument " + std::to_string(arguments.error()) + " is not valid Unicode");
  return run(*arguments);
}
