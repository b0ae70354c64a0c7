// Dialogs through a pinentry program, spoken to through libassuan, which is opened with dlopen on
// first use rather than linked: the portable server needs nothing but the C library, and a machine
// without libassuan can still run everything that shows no dialog. The function types come from
// libassuan's own header. As gpg-agent does, each dialog starts a pinentry of its own, tells it the
// texts, asks, and closes it.
#include "platform/dialogs.hpp"

#include <assuan.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/posix/run_time_library.hpp"
#include "platform/terminal.hpp"
#include "text/assuan.hpp"

namespace kestrune::platform {
namespace {

constexpr const char* kLibraryName = "libassuan.so.0";
constexpr const char* kPinentryVariable = "KESTRUNE_PINENTRY";
// Tried in this order without KESTRUNE_PINENTRY: Debian's choice for the desktop first, then the
// ones that show three buttons, should that choice be one that shows two.
constexpr const char* kDefaultPinentries[] = {"pinentry", "pinentry-gtk-2", "pinentry-qt", "pinentry-curses"};
// Where execvp looks when PATH is unset.
constexpr const char* kDefaultPath = "/bin:/usr/bin";
constexpr const char* kControllingTerminal = "/dev/tty";
constexpr int kPasswordTimeoutSeconds = 600;
// Far above any password typed by hand; the buffer is reserved whole so it never moves.
constexpr std::size_t kMaxPasswordBytes = 4096;

const std::string kNoLibraryText = std::string(kLibraryName) + " is not installed";
constexpr std::string_view kNoPinentryText =
    "no pinentry program found: install one (pinentry-gtk2, pinentry-qt, pinentry-curses) or set KESTRUNE_PINENTRY";
constexpr std::string_view kTwoButtonsText =
    "shows two buttons, so Approve would be one a key reaches (install pinentry-gtk2 or pinentry-qt, or set "
    "KESTRUNE_PINENTRY to one that shows three)";
constexpr std::string_view kNowhereToShowText =
    "no way to show a dialog: neither DISPLAY nor WAYLAND_DISPLAY is set and there is no terminal";
constexpr std::string_view kFailedText = "the pinentry program failed: ";
const std::string kPasswordTooLongText =
    "the password typed is longer than " + std::to_string(kMaxPasswordBytes) + " bytes";

struct Libassuan {
  decltype(&assuan_new_ext) new_context = nullptr;
  decltype(&assuan_release) release = nullptr;
  decltype(&assuan_pipe_connect) pipe_connect = nullptr;
  decltype(&assuan_transact) transact = nullptr;
  decltype(&assuan_set_flag) set_flag = nullptr;
  decltype(&assuan_get_pid) get_pid = nullptr;
  decltype(&gpg_strerror) error_text = nullptr;
};

// gpg_strerror comes with libassuan's own dependency, libgpg-error.
bool find_all(void* library, Libassuan& l) {
  return find_function(library, "assuan_new_ext", l.new_context) &&
         find_function(library, "assuan_release", l.release) &&
         find_function(library, "assuan_pipe_connect", l.pipe_connect) &&
         find_function(library, "assuan_transact", l.transact) &&
         find_function(library, "assuan_set_flag", l.set_flag) && find_function(library, "assuan_get_pid", l.get_pid) &&
         find_function(library, "gpg_strerror", l.error_text);
}

const Libassuan* libassuan() { return run_time_library(kLibraryName, find_all); }

// libassuan reads every line, the one that carries the password too, into buffers of its context:
// these hooks wipe each block it gives back.
void* wiping_malloc(std::size_t size) { return std::malloc(size); }
void wiping_free(void* block) {
  if (block == nullptr) return;
  wipe(block, ::malloc_usable_size(block));
  std::free(block);
}
void* wiping_realloc(void* block, std::size_t size) {
  if (block == nullptr) return std::malloc(size);
  void* moved = std::malloc(std::max<std::size_t>(size, 1));
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, std::min(size, ::malloc_usable_size(block)));
  wiping_free(block);
  return moved;
}
assuan_malloc_hooks wiping_hooks = {wiping_malloc, wiping_realloc, wiping_free};

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Why another user could have put or changed the program at the absolute `path`, or nothing: the
// program, every link on the way to it and the folder holding each must be the user's or root's
// and writable by nobody else; the folders above those may be sticky (/tmp), since nobody but
// their owner can move a folder of ours out of one.
std::optional<std::string> unsafe_program(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    const std::string folder = folder_of(path);
    if (auto why = unsafe_owner_or_mode_of(folder, false)) return folder + " " + *why;
    for (std::string above = folder; above != "/";) {
      above = folder_of(above);
      if (auto why = unsafe_owner_or_mode_of(above, true)) return above + " " + *why;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return path + " cannot be looked at";
    if (!S_ISLNK(info.st_mode)) {
      if (auto why = unsafe_owner_or_mode_of(path, false)) return path + " " + *why;
      return std::nullopt;
    }
    if (info.st_uid != ::getuid() && info.st_uid != 0) return path + " " + std::string(kLinkOfAnotherUserText);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return path + " cannot be looked at";
    const std::string next(target, static_cast<std::size_t>(n));
    path = next.starts_with('/') ? next : (folder == "/" ? "" : folder) + "/" + next;
  }
  return path + " is reached through too many links";
}

// A program found for `what` and its path, or why none can be used.
struct Found {
  std::optional<std::string> program;
  std::vector<std::string> refused;  // "{path}: {why}" for each one passed over
};

// `name` in the first folder of PATH that holds it as an executable file another user could not
// have put there. Only absolute entries are looked in: an empty one, which a shell reads as the
// current folder, or a relative one ("." or "bin") would make the program that is handed the
// master password one that happens to lie where the approver was started.
Found find_on_path(const std::string& name) {
  const std::string path = env_var("PATH").value_or(kDefaultPath);
  Found found;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string folder = path.substr(start, end - start);
    start = end + 1;
    if (!folder.starts_with('/')) continue;
    std::string candidate = folder + "/" + name;
    if (!is_executable_file(candidate)) continue;
    if (auto why = unsafe_program(candidate)) {
      found.refused.push_back(candidate + ": " + *why);
      continue;
    }
    found.program = std::move(candidate);
    return found;
  }
  return found;
}

// Returns true iff a pinentry of `flavour` shows CONFIRM's not-OK button apart from Cancel, which
// Approve needs: GTK 2's, Qt's and curses' do (Qt's flavour names its version, "qt5"); GNOME's
// (its system prompter) shows two. A fallback flavour ("gnome3:curses") is what shows the dialog.
bool shows_third_button(std::string_view flavour) {
  if (const std::size_t colon = flavour.rfind(':'); colon != std::string_view::npos) flavour.remove_prefix(colon + 1);
  return flavour == "gtk2" || flavour == "curses" || flavour.starts_with("qt");
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const std::optional<std::string> value = env_var(name);
    if (value && !value->empty()) return true;
  }
  return false;
}

// What a pinentry that draws on the terminal (pinentry-curses, -tty, or a desktop one without a
// display) needs to find it and its character set. Sent to every pinentry: one that draws a
// window ignores them.
std::vector<std::string> option_lines() {
  std::vector<std::string> lines;
  if (terminal_available()) {
    std::string tty = kControllingTerminal;
    char name[256];
    if (::isatty(STDIN_FILENO) == 1 && ::ttyname_r(STDIN_FILENO, name, sizeof name) == 0) tty = name;
    lines.push_back(text::assuan_command("OPTION", "ttyname=" + tty));
    if (const auto term = env_var("TERM"); term && !term->empty())
      lines.push_back(text::assuan_command("OPTION", "ttytype=" + *term));
  }
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (const auto locale = env_var(name); locale && !locale->empty()) {
      lines.push_back(text::assuan_command("OPTION", "lc-ctype=" + *locale));
      break;
    }
  }
  return lines;
}

// Appends a GETPIN's data to the WipedText at `into`, within the capacity reserved for it.
gpg_error_t append_password(void* into, const void* data, std::size_t size) {
  WipedText& password = *static_cast<WipedText*>(into);
  if (size > password.capacity() - password.size()) return gpg_error(GPG_ERR_TOO_LARGE);
  password.append(static_cast<const char*>(data), size);
  return 0;
}

// One pinentry, from its start to its end with the object.
class Pinentry {
 public:
  Pinentry(const Libassuan& l, const std::string& program) : l_(l) {
    started_ = l_.new_context(&context_, GPG_ERR_SOURCE_DEFAULT, &wiping_hooks, nullptr, nullptr);
    if (started_ != 0) return;
    const std::string name = program.substr(program.rfind('/') + 1);
    const char* argv[] = {name.c_str(), nullptr};
    // No descriptor of ours but the two pipes reaches it; its standard error is the null device.
    started_ = l_.pipe_connect(context_, program.c_str(), argv, nullptr, nullptr, nullptr, 0);
  }
  ~Pinentry() {
    // Closes the pipes, so the pinentry ends, and waits for it.
    if (context_ != nullptr) l_.release(context_);
  }
  Pinentry(const Pinentry&) = delete;
  Pinentry& operator=(const Pinentry&) = delete;

  // Why it could not be started, or nothing.
  std::optional<std::string> start_failure(const std::string& program) const {
    if (started_ == 0) return std::nullopt;
    return "the pinentry program " + program + " could not be started: " + l_.error_text(started_);
  }

  // The pinentry's process id; a pid that is not running yet is never returned.
  pid_t pid() const { return started_ == 0 ? l_.get_pid(context_) : ASSUAN_INVALID_PID; }

  gpg_error_t send(const std::string& line) {
    return l_.transact(context_, line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Sends `lines`, then each text that is not empty (an empty one keeps pinentry's own): the first
  // failure, or 0. An option it does not know is no failure: it shows its dialog all the same.
  gpg_error_t tell(const std::vector<std::string>& options,
                   std::initializer_list<std::pair<const char*, std::string_view>> texts) {
    for (const std::string& option : options) send(option);
    for (const auto& [command, text] : texts) {
      if (text.empty()) continue;
      if (const gpg_error_t error = send(text::assuan_command(command, text)); error != 0) return error;
    }
    return 0;
  }

  // The flavour the pinentry says it is ("gtk2", "gnome3:curses": GNOME's, showing curses'), or
  // empty when it does not say.
  std::string flavour() {
    std::string said;
    const auto collect = [](void* into, const void* data, std::size_t size) -> gpg_error_t {
      static_cast<std::string*>(into)->append(static_cast<const char*>(data), size);
      return 0;
    };
    if (l_.transact(context_, "GETINFO flavor", collect, &said, nullptr, nullptr, nullptr, nullptr) != 0) return {};
    return said;
  }

  gpg_error_t get_password(WipedText& into) {
    // Confidential: libassuan logs nothing of the lines that carry it.
    l_.set_flag(context_, ASSUAN_CONFIDENTIAL, 1);
    const gpg_error_t error =
        l_.transact(context_, "GETPIN", append_password, &into, nullptr, nullptr, nullptr, nullptr);
    l_.set_flag(context_, ASSUAN_CONFIDENTIAL, 0);
    return error;
  }

 private:
  const Libassuan& l_;
  assuan_context_t context_ = nullptr;
  gpg_error_t started_ = 0;
};

class PinentryDialogs final : public Dialogs {
 public:
  PinentryDialogs(const Libassuan& l, std::string program, std::vector<std::string> options)
      : l_(l), program_(std::move(program)), options_(std::move(options)) {}

  std::expected<Confirmation, std::string> confirm(const ConfirmDialog& dialog) override {
    {
      const std::lock_guard lock(open_);
      withdrawn_ = false;
    }
    Pinentry pinentry(l_, program_);
    if (auto failure = pinentry.start_failure(program_)) return std::unexpected(std::move(*failure));
    // Until the pid is forgotten, before the pinentry is waited for, it cannot be another's.
    const OpenPinentry open(*this, pinentry.pid());
    const std::string timeout = std::to_string(dialog.timeout_seconds);
    // CONFIRM's three buttons: OK, the default one (Enter); Cancel, which Escape and closing the
    // window give; and the not-OK one, which no key reaches by itself: Approve.
    gpg_error_t error = pinentry.tell(options_, {{"SETTITLE", dialog.title},
                                                 {"SETDESC", dialog.description},
                                                 {"SETOK", dialog.deny_label},
                                                 {"SETCANCEL", dialog.leave_label},
                                                 {"SETNOTOK", dialog.approve_label},
                                                 {"SETTIMEOUT", dialog.timeout_seconds > 0 ? timeout : ""}});
    if (error == 0) error = pinentry.send("CONFIRM");
    if (open.withdrawn()) return Confirmation::kWithdrawn;
    switch (gpg_err_code(error)) {
      case GPG_ERR_NO_ERROR: return Confirmation::kDeny;
      case GPG_ERR_CANCELED: return Confirmation::kLeft;
      case GPG_ERR_NOT_CONFIRMED: return Confirmation::kApprove;
      case GPG_ERR_TIMEOUT: return Confirmation::kTimedOut;
      default: return std::unexpected(failed_text(error));
    }
  }

  void withdraw() override {
    const std::lock_guard lock(open_);
    withdrawn_ = true;
    // Ending it ends CONFIRM's wait: the pipe closes.
    if (open_pid_ > 0) ::kill(open_pid_, SIGTERM);
  }

  std::expected<void, std::string> inform(const MessageDialog& dialog) override {
    Pinentry pinentry(l_, program_);
    if (auto failure = pinentry.start_failure(program_)) return std::unexpected(std::move(*failure));
    const std::string timeout = std::to_string(dialog.timeout_seconds);
    gpg_error_t error = pinentry.tell(options_, {{"SETTITLE", dialog.title},
                                                 {"SETDESC", dialog.description},
                                                 {"SETOK", dialog.ok_label},
                                                 {"SETTIMEOUT", dialog.timeout_seconds > 0 ? timeout : ""}});
    // MESSAGE: the dialog with the one button.
    if (error == 0) error = pinentry.send("MESSAGE");
    switch (gpg_err_code(error)) {
      case GPG_ERR_NO_ERROR:
      case GPG_ERR_CANCELED:
      case GPG_ERR_NOT_CONFIRMED:
      case GPG_ERR_TIMEOUT: return {};
      default: return std::unexpected(failed_text(error));
    }
  }

  std::expected<std::optional<WipedText>, std::string> ask_password(const PasswordDialog& dialog) override {
    Pinentry pinentry(l_, program_);
    if (auto failure = pinentry.start_failure(program_)) return std::unexpected(std::move(*failure));
    gpg_error_t error = pinentry.tell(options_, {{"SETTITLE", dialog.title},
                                                 {"SETDESC", dialog.description},
                                                 {"SETPROMPT", dialog.prompt},
                                                 {"SETERROR", dialog.error},
                                                 {"SETTIMEOUT", std::to_string(kPasswordTimeoutSeconds)}});
    WipedText password;
    password.reserve(kMaxPasswordBytes);
    if (error == 0) error = pinentry.get_password(password);
    switch (gpg_err_code(error)) {
      case GPG_ERR_NO_ERROR: return std::optional<WipedText>(std::move(password));
      case GPG_ERR_CANCELED:
      case GPG_ERR_TIMEOUT: return std::optional<WipedText>();
      case GPG_ERR_TOO_LARGE: return std::unexpected(kPasswordTooLongText);
      default: return std::unexpected(failed_text(error));
    }
  }

 private:
  std::string failed_text(gpg_error_t error) const { return std::string(kFailedText) + l_.error_text(error); }

  // The pinentry a confirm() shows, known to withdraw() while it runs.
  class OpenPinentry {
   public:
    OpenPinentry(PinentryDialogs& dialogs, pid_t pid) : dialogs_(dialogs) {
      const std::lock_guard lock(dialogs_.open_);
      dialogs_.open_pid_ = pid;
      // A withdraw() that came while it started.
      if (dialogs_.withdrawn_ && pid > 0) ::kill(pid, SIGTERM);
    }
    ~OpenPinentry() {
      const std::lock_guard lock(dialogs_.open_);
      dialogs_.open_pid_ = ASSUAN_INVALID_PID;
    }
    OpenPinentry(const OpenPinentry&) = delete;
    OpenPinentry& operator=(const OpenPinentry&) = delete;
    bool withdrawn() const {
      const std::lock_guard lock(dialogs_.open_);
      return dialogs_.withdrawn_;
    }

   private:
    PinentryDialogs& dialogs_;
  };

  const Libassuan& l_;
  std::string program_;
  std::vector<std::string> options_;
  std::mutex open_;  // guards the two below
  pid_t open_pid_ = ASSUAN_INVALID_PID;
  bool withdrawn_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Dialogs>, std::string> open_system_dialogs() {
  if (!has_display() && !terminal_available()) return std::unexpected(std::string(kNowhereToShowText));
  const Libassuan* l = libassuan();
  if (l == nullptr) return std::unexpected(kNoLibraryText);
  // Why a pinentry that starts cannot serve: it shows only OK and Cancel, both of which a key reaches.
  const auto two_buttons = [&](const std::string& program) -> std::optional<std::string> {
    Pinentry pinentry(*l, program);
    if (auto failure = pinentry.start_failure(program)) return failure;
    const std::string flavour = pinentry.flavour();
    if (shows_third_button(flavour)) return std::nullopt;
    return program + " (" + (flavour.empty() ? std::string("a pinentry that names no flavour") : flavour) + ") " +
           std::string(kTwoButtonsText);
  };
  auto dialogs = [&](std::string program) -> std::unique_ptr<Dialogs> {
    return std::make_unique<PinentryDialogs>(*l, std::move(program), option_lines());
  };

  const std::optional<std::string> chosen = env_var(kPinentryVariable);
  if (chosen && !chosen->empty()) {
    const std::string named = std::string(kPinentryVariable) + " names " + *chosen;
    std::string program;
    if (chosen->find('/') != std::string::npos) {
      if (!chosen->starts_with('/')) return std::unexpected(named + ", which is not an absolute path");
      if (!is_executable_file(*chosen)) return std::unexpected(named + ", which is not an executable file");
      if (auto why = unsafe_program(*chosen)) return std::unexpected(named + ", which is not used: " + *why);
      program = *chosen;
    } else {
      Found found = find_on_path(*chosen);
      if (!found.program) {
        std::string text = named + ", which is no program on the PATH";
        for (const std::string& refused : found.refused) text += "; not used: " + refused;
        return std::unexpected(std::move(text));
      }
      program = std::move(*found.program);
    }
    if (auto why = two_buttons(program)) return std::unexpected(named + ": " + *why);
    return dialogs(std::move(program));
  }
  std::string passed_over;
  for (const char* name : kDefaultPinentries) {
    Found found = find_on_path(name);
    for (const std::string& refused : found.refused) passed_over += "; not used: " + refused;
    if (!found.program) continue;
    if (auto why = two_buttons(*found.program)) {
      passed_over += "; not used: " + *why;
      continue;
    }
    return dialogs(std::move(*found.program));
  }
  return std::unexpected(std::string(kNoPinentryText) + passed_over);
}

}  // namespace kestrune::platform
