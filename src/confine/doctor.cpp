// "doctor": run where an agent runs (a host's shell, or inside confine), it tells what an agent
// there can reach that defeats the approval: a way to the vault's files, to what the approver
// reads or runs, to the person's session bus, display or terminal, and keys in the environment.
#include <string>
#include <vector>

#include "cli/output.hpp"
#include "confine/commands.hpp"
#include "confine/room_rule.hpp"
#include "platform/credential_store.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/identity.hpp"
#include "platform/local_socket.hpp"
#include "platform/reach.hpp"
#include "platform/room.hpp"
#include "text/paths.hpp"
#include "text/session_addresses.hpp"

namespace kestrune::confine {
namespace {

// Ends without punctuation because callers append to it, as in ", which hides it".
constexpr std::string_view kConfineAdvice = "run the agent in kestrune-mcp confine";
// X servers past this number are not looked for in the abstract namespace, where none can be listed.
constexpr unsigned kAbstractDisplaysLookedFor = 256;

// One finding. run_doctor joins the two parts as "exposed: what; advice", so both are written as
// fragments with no closing full stop.
struct Exposure {
  std::string what;
  std::string advice;
};

// Looks at presence alone: the password and the key are secrets, so their values are never put
// into a finding, which gets printed.
void check_environment(std::vector<Exposure>& found) {
  if (platform::env_var("KESTRUNE_PASSWORD")) {
    found.push_back(
        {"the master password is in this environment (KESTRUNE_PASSWORD): an agent here approves its "
         "own requests",
         "keep it out of the agent host's configuration and of the agent's shell"});
  }
  if (platform::env_var("KESTRUNE_AGENT_KEY")) {
    found.push_back(
        {"the agent key is in this environment (KESTRUNE_AGENT_KEY): an agent here can open what it "
         "opens without asking the server",
         "leave the key in the credential store (kestrune-vault agent-key), or " + std::string(kConfineAdvice)});
  }
  // Unlike the two secrets, this value is shown, so that the person can see which program was
  // chosen; it goes through cli::displayed because it comes from the environment.
  if (auto pinentry = platform::env_var("KESTRUNE_PINENTRY")) {
    found.push_back({"KESTRUNE_PINENTRY is set (" + cli::displayed(*pinentry) +
                         "): whoever sets it chooses the program the approver hands the master password to",
                     "unset it where the agent runs and in the approver's environment"});
  }
}

// Called once for each home folder, so an account with two homes can yield up to four findings
// here.
void check_home(std::vector<Exposure>& found, const std::string& home) {
  const std::string approver_env = home + "/.config/kestrune/approver.env";
  if (platform::may_write(approver_env)) {
    found.push_back({cli::displayed(approver_env) +
                         " can be written from here: the approver reads it at its start (a PATH or LD_PRELOAD line "
                         "there runs the agent's program inside the approver)",
                     std::string(kConfineAdvice) + ", which hides it"});
  }
  // The folder is tested, not a file in it: being able to write there is enough to add a program
  // under a new name.
  const std::string local_bin = home + "/.local/bin";
  if (platform::may_write(local_bin)) {
    found.push_back({cli::displayed(local_bin) +
                         " can be written from here: a program put there (a pinentry) runs as you, before the "
                         "system's, when the approver or your shell looks for it",
                     std::string(kConfineAdvice) + ", where it is read-only"});
  }
}

// The path is made full before its folder is taken, so a bare file name still yields a real folder
// to test. The homes come before the check that the vault exists, because what the approver reads
// or runs matters even where no vault is visible.
void check_files(std::vector<Exposure>& found, const std::string& vault_path, const std::vector<std::string>& homes) {
  const std::string vault = platform::full_path(vault_path);
  const std::string folder = text::directory_of(vault);
  for (const std::string& home : homes) check_home(found, home);
  // Where no vault is to be seen (inside a room, or a path that names none) there is none to reach.
  if (!platform::path_exists(vault)) return;
  // Reading the vault and writing to its folder are separate dangers tested apart, so one, both or
  // neither may be reported.
  if (platform::may_read(vault)) {
    found.push_back({"the vault " + cli::displayed(vault) +
                         " can be read from here, and the files beside it: with the agent key an agent opens them",
                     std::string(kConfineAdvice) + ", which hides the vault's folder"});
  }
  if (platform::may_write(folder)) {
    found.push_back({"the vault's folder " + cli::displayed(folder) +
                         " can be written from here: an agent can change the policy files and the queue",
                     std::string(kConfineAdvice) + ", which hides it"});
  }
}

// Gathers the places where a bus may listen, then reports the first that answers. The list may
// name one socket twice, which does no harm since the search ends at the first answer.
void check_session_bus(std::vector<Exposure>& found, unsigned uid) {
  std::vector<text::BusSocket> sockets;
  if (auto address = platform::env_var("DBUS_SESSION_BUS_ADDRESS")) {
    sockets = text::unix_sockets_of_bus_address(*address);
  }
  // An empty value is left out, as it would turn into the path "/bus".
  if (auto runtime = platform::env_var("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    sockets.push_back({*runtime + "/bus", false});
  }
  // Tried whatever the environment says: for uid 1000 this is /run/user/1000/bus, so unsetting the
  // two variables does not hide a bus that an agent could still find by its usual path.
  sockets.push_back({"/run/user/" + std::to_string(uid) + "/bus", false});
  for (const text::BusSocket& socket : sockets) {
    if (!platform::local_socket_answers(socket.path, socket.abstract)) continue;
    found.push_back({"a session bus answers at " + std::string(socket.abstract ? "unix:abstract=" : "unix:path=") +
                         cli::displayed(socket.path) +
                         ": a program here can take the name org.gnome.keyring.SystemPrompter and answer the "
                         "master-password prompt, or ask the Secret Service for the agent key",
                     std::string(kConfineAdvice)});
    // The store the programs use answers too: what secret-tool finds, an agent finds.
    const auto stored = platform::load_stored_key("/");
    // A key found counts, and so does any error other than kNoStore: the store was then there to
    // respond, even if it gave no key this time.
    if (stored || stored.error().kind != platform::NoStoredKey::Kind::kNoStore) {
      found.push_back({std::string(platform::credential_store_name()) +
                           " answers here: an agent can read the agent key from it as you (secret-tool)",
                       std::string(kConfineAdvice) + ", where the session bus is out of reach"});
    }
    // One reachable bus is enough to defeat the approval, so later sockets are not tried and the
    // store is asked at most once.
    return;
  }
}

// Tries three ways in turn: TCP, socket files, then abstract sockets. An empty `how` means none
// has worked yet; once it is set the later probes are skipped, so at most one display is reported.
void check_display(std::vector<Exposure>& found) {
  std::string how;  // how the display was reached, once it was
  if (auto display = platform::env_var("DISPLAY")) {
    const auto local = text::local_x11_display(*display);
    // X servers listen on TCP port 6000 plus the display number, so display 10 is probed at port
    // 6010. A display that is not marked as TCP is left to the socket probes below.
    if (local && local->tcp && platform::loopback_port_answers(static_cast<std::uint16_t>(6000 + local->number))) {
      how = "over TCP at localhost:" + std::to_string(local->number);
    }
  }
  const std::string folder = "/tmp/.X11-unix";
  // Goes through the sockets present rather than trusting DISPLAY, since a program can connect to
  // a display that its environment does not name.
  for (const std::string& name : platform::folder_names(folder)) {
    if (how.empty() && name.starts_with('X') && platform::local_socket_answers(folder + "/" + name)) {
      how = "by its socket " + folder + "/" + name;
    }
  }
  // Where the folder is out of sight, the server's abstract socket may still be there.
  for (unsigned n = 0; how.empty() && n < kAbstractDisplaysLookedFor; ++n) {
    // The second argument selects the abstract namespace, where names are not files; the names
    // tried run from X0 to X255 until one answers.
    if (platform::local_socket_answers(folder + "/X" + std::to_string(n), true)) {
      how = "by its abstract socket @" + folder + "/X" + std::to_string(n);
    }
  }
  if (how.empty()) return;
  found.push_back({"an X11 display answers here " + how +
                       ": a program here can read what you type into the approver's dialog and press its buttons",
                   std::string(kConfineAdvice) + ", which has no way to the display"});
}

// Concerns the controlling terminal, which a process can open as /dev/tty even when its standard
// input and output are redirected, so piping the output of doctor does not hide it.
void check_terminal(std::vector<Exposure>& found) {
  if (!platform::controlling_terminal_reachable()) return;
  found.push_back(
      {"a terminal of yours is reachable (/dev/tty): a program here can type into it as you (TIOCSTI) "
       "and read what you type at a prompt there",
       std::string(kConfineAdvice) + ", which starts the agent in a session of its own"});
}

}  // namespace

// Runs each check to its end before printing, so one finding never hides another, and the lines
// come out in the order of the checks.
int run_doctor(const cli::Invocation& invocation) {
  const platform::Account account = platform::own_account();
  std::vector<Exposure> found;
  check_environment(found);
  // The homes come from homes_of, as they do for run_confine, so both commands work from the same
  // list of home folders.
  check_files(found, invocation.vault_path, homes_of(account));
  check_session_bus(found, account.uid);
  check_display(found);
  check_terminal(found);
  for (const Exposure& exposure : found) cli::print_line("exposed: " + exposure.what + "; " + exposure.advice);
  // The text below names the areas checked above; a check added or removed must be matched there,
  // or the message claims the wrong coverage.
  if (found.empty()) {
    cli::print_line(
        "nothing found here that defeats the approval: no key in the environment, no way to the vault's "
        "folder or the approver's files, no session bus, no X11 display, no terminal of yours");
    return cli::kExitOk;
  }
  // Any finding makes the status nonzero, so a script can test the result without reading the
  // lines.
  return cli::kExitError;
}

}  // namespace kestrune::confine
