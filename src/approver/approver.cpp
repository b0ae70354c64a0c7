/*
 * Keeps the tray icon's menu, tip and balloons in step with the queue of waiting requests and
 * decides which requests get a dialog next. Two threads meet here under mutex_: the icon's thread
 * records a pause or a chosen request and signals wake_, and the loop's thread passes the queue it
 * read to to_show, which uses up that choice. A change of queue, pause state or icon goes through
 * show_queue_locked, which hands out fresh menu ids. The icon must be attached before anything can
 * be shown, and detached before it is destroyed.
 */
#include "approver/approver.hpp"

#include <algorithm>
#include <utility>

#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "policy/identity.hpp"
#include "text/display.hpp"
#include "text/paths.hpp"
#include "text/utf8.hpp"

namespace kestrune::approver {
namespace {

// A menu line stays short enough to read across: the dialog the item opens shows each name whole.
// The agent's name and the id are shown as every line a person reads shows them (cut at 64 bytes).
constexpr std::size_t kSecretShown = 48;
// Menu ids are 16-bit numbers on Windows: they start over once this is reached.
constexpr int kLastRequestCommand = 60000;

// `text` quoted and escaped as the dialog shows a secret's title, cut at `bytes` with an ellipsis
// after the quote.
std::string short_field(std::string_view text, std::size_t bytes) {
  // The cut comes before the quoting, so an escape is never split, and the quotes, escapes and
  // ellipsis may take the result past `bytes`.
  const std::string_view kept = text::utf8_prefix(text, bytes);
  std::string shown = text::displayed_quoted(kept, false);
  if (kept.size() < text.size()) shown += "\u2026";
  return shown;
}

bool contains(const std::vector<policy::PendingRequest>& requests, const policy::PendingRequest& request) {
  return std::find(requests.begin(), requests.end(), request) != requests.end();
}

}  // namespace

std::string request_label(const policy::PendingRequest& request) {
  return policy::displayed_name(request.agent, true) + " asks for " + short_field(request.secret, kSecretShown) + " (" +
         policy::displayed_name(request.id, true) + ")";
}

std::vector<platform::TrayMenuItem> approver_menu(const std::vector<policy::PendingRequest>& waiting,
                                                  const std::vector<int>& commands, bool paused) {
  std::vector<platform::TrayMenuItem> menu;
  // Requests and ids are paired by index and the shorter list ends the loop: three requests with
  // two ids give two items.
  for (std::size_t i = 0; i < waiting.size() && i < commands.size(); ++i) {
    menu.push_back({.label = request_label(waiting[i]), .command = commands[i]});
  }
  if (menu.empty()) menu.push_back({.label = std::string(kNothingWaitsLabel)});
  menu.push_back({.label = std::string(paused ? kResumeLabel : kPauseLabel),
                  .command = paused ? kResumeCommand : kPauseCommand,
                  .separator_before = true});
  menu.push_back({.label = std::string(kAuditTrailLabel), .command = kAuditTrailCommand});
  menu.push_back({.label = std::string(kQuitLabel), .command = kQuitCommand, .separator_before = true});
  return menu;
}

std::string approver_tip(const std::string& vault_path, std::size_t waiting, bool paused) {
  std::string vault = vault_path;
  // For C:\vaults\work.json and the folder C:\vaults, nine characters go, then the leading
  // separator, leaving work.json. An empty folder, or one as long as the path, leaves the path
  // whole.
  if (const std::string folder = text::directory_of(vault_path); !folder.empty() && folder.size() < vault.size()) {
    vault.erase(0, folder.size());
    if (!vault.empty() && (vault.front() == '\\' || vault.front() == '/')) vault.erase(0, 1);
  }
  std::string tip = std::string(kTitle) + (paused ? ", paused: " : ": ");
  tip += waiting == 0   ? std::string("no request waits")
         : waiting == 1 ? std::string("1 request waits")
                        : std::to_string(waiting) + " requests wait";
  return tip + " (" + text::displayed(vault) + ")";
}

ApproverActions system_actions(const std::string& vault_path) {
  // The path is captured by value because the action is called long after the reference parameter
  // is gone.
  return {.quit = [] { platform::request_stop(); },
          .open_audit_trail = [vault_path]() -> std::optional<std::string> {
            // The vault goes through the environment: cmd would read a '%' in its path as its own.
            const std::string folder = text::directory_of(platform::own_program_path());
            const std::string program = (folder.empty() ? std::string() : folder + "\\") + "kestrune-mcp.exe";
            auto started = platform::start_in_console_window(program, {"audit"}, {{"KESTRUNE_VAULT", vault_path}});
            if (!started) return "the audit trail could not be opened: " + started.error();
            return std::nullopt;
          }};
}

Approver::Approver(std::string vault_path, ApproverActions actions)
    : vault_path_(std::move(vault_path)), actions_(std::move(actions)) {}

void Approver::attach(platform::TrayIcon* tray) {
  // Once this returns, no other thread is still using the previous icon, since tray_ is only used
  // under mutex_. A null `tray` leaves the queue and the ids as they are.
  const std::lock_guard lock(mutex_);
  tray_ = tray;
  show_queue_locked();
}

platform::TrayEvents Approver::events() {
  // The callbacks hold `this`, so the approver must outlive the icon they are given to.
  return {.on_command = [this](int command) { on_command(command); },
          .on_balloon_click = [this] { on_balloon_click(); },
          .on_session_end = [this] { on_command(kQuitCommand); }};
}

void Approver::on_command(int command) {
  switch (command) {
    case kQuitCommand:
      // The stop is requested before the signal, so that the loop, once awake, finds it already
      // made.
      if (actions_.quit) actions_.quit();
      wake_.signal();
      return;
    case kAuditTrailCommand:
      if (actions_.open_audit_trail) {
        // Runs without mutex_, so a slow start of the console does not hold up to_show; the lock
        // is taken only to report a failure.
        if (const auto failed = actions_.open_audit_trail()) {
          const std::lock_guard lock(mutex_);
          if (tray_ != nullptr) (void)tray_->show_balloon(std::string(kTitle), *failed);
        }
      }
      return;
    case kPauseCommand:
    case kResumeCommand: {
      const std::lock_guard lock(mutex_);
      paused_ = command == kPauseCommand;
      show_queue_locked();
      break;
    }
    default: {
      const std::lock_guard lock(mutex_);
      const policy::PendingRequest* request = nullptr;
      // The current menu is searched first, then the one before. If successive menus used ids 100,
      // 101 and 102, a click on 101 still finds its request while one on 100 is ignored.
      if (const auto now = commands_.find(command); now != commands_.end()) {
        request = &now->second;
      } else if (const auto before = earlier_commands_.find(command); before != earlier_commands_.end()) {
        request = &before->second;
      }
      if (request == nullptr) return;
      chosen_ = *request;
      break;
    }
  }
  // Reached with mutex_ already released, so the woken thread need not wait for it.
  wake_.signal();
}

void Approver::on_balloon_click() {
  {
    const std::lock_guard lock(mutex_);
    if (!last_balloon_) return;
    // The request may have been answered since; to_show drops a choice that is no longer in the
    // queue.
    chosen_ = last_balloon_;
  }
  wake_.signal();
}

std::vector<policy::PendingRequest> Approver::to_show(const std::vector<policy::PendingRequest>& queue,
                                                      std::vector<policy::PendingRequest> not_shown) {
  const std::lock_guard lock(mutex_);
  // A balloon for each request that came since the queue was last read; those waiting when the
  // approver started have their dialogs (or the menu) without one.
  for (const policy::PendingRequest& request : queue) {
    if (!read_once_ || contains(waiting_, request)) continue;
    // When one read brings several new requests, the last in queue order is the one a click opens.
    last_balloon_ = request;
    if (tray_ != nullptr) {
      (void)tray_->show_balloon(std::string(kBalloonTitle),
                                request_label(request) + (paused_ ? "\nAsking is paused: choose it in the menu." : ""));
    }
  }
  // Must be worked out before waiting_ is overwritten. Rebuilding only on a change matters: each
  // rebuild retires the older ids, so doing it on every read would soon make an open menu's items
  // dead.
  const bool changed = !read_once_ || waiting_ != queue;
  read_once_ = true;
  waiting_ = queue;
  if (changed) show_queue_locked();

  std::vector<policy::PendingRequest> shown_now;
  // The choice goes first and ignores both the pause and not_shown, so a dialog shown before can
  // be opened again. With A, B, C queued, B and C not shown and C chosen, the result is C, B; when
  // paused, just C.
  if (chosen_ && contains(queue, *chosen_)) shown_now.push_back(*chosen_);
  if (!paused_) {
    for (policy::PendingRequest& request : not_shown) {
      if (!contains(shown_now, request)) shown_now.push_back(std::move(request));
    }
  }
  // A choice counts for one call, even if its request was gone.
  chosen_.reset();
  return shown_now;
}

void Approver::cannot_answer(std::string_view why) {
  const std::lock_guard lock(mutex_);
  refusal_ = std::string(why);
}

void Approver::show_queue_locked() {
  if (tray_ == nullptr) return;
  // The ids of the menu being replaced stay valid for one more rebuild; those before them are
  // forgotten.
  earlier_commands_ = std::exchange(commands_, {});
  std::vector<int> commands;
  for (const policy::PendingRequest& request : waiting_) {
    // The counter runs on across menus, so a late click does not hit another request's new id.
    // After 60000 it returns to 100, clear of the fixed commands 1 to 4.
    if (next_command_ > kLastRequestCommand) next_command_ = kFirstRequestCommand;
    commands.push_back(next_command_);
    commands_[next_command_++] = request;
  }
  tray_->set_menu(approver_menu(waiting_, commands, paused_));
  tray_->set_tip(approver_tip(vault_path_, waiting_.size(), paused_));
}

}  // namespace kestrune::approver
