// kestrune-approver (Windows): `watch --dialog` as a program of the desktop, without a console.
// What is its own is here: a notification-area icon whose menu lists the requests waiting (each
// opening its dialog), pauses and resumes the asking, opens the audit trail in a console and
// quits; and a balloon for each new request. The dialogs and what an answer does are the dialog
// loop's (cli/watch_dialogs.hpp), which calls this room back through DialogLoopHost.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/watch_dialogs.hpp"
#include "platform/tray.hpp"
#include "platform/watch.hpp"
#include "policy/pending.hpp"

namespace kestrune::approver {

// The name it is known by: the registry's settings and start at login.
inline constexpr std::string_view kProgramName = "kestrune-approver";
// The title of every window of its own.
inline constexpr std::string_view kTitle = "kestrune-mcp approver";

// The commands of its menu; each request's item has an id of its own from kFirstRequestCommand on.
inline constexpr int kPauseCommand = 1;
inline constexpr int kResumeCommand = 2;
inline constexpr int kAuditTrailCommand = 3;
inline constexpr int kQuitCommand = 4;
inline constexpr int kFirstRequestCommand = 100;

inline constexpr std::string_view kNothingWaitsLabel = "No request waits";
inline constexpr std::string_view kPauseLabel = "Pause asking";
inline constexpr std::string_view kResumeLabel = "Resume asking";
inline constexpr std::string_view kAuditTrailLabel = "Open the audit trail";
inline constexpr std::string_view kQuitLabel = "Quit";
inline constexpr std::string_view kBalloonTitle = "kestrune-mcp: a request waits";

// A request as its menu item and its balloon name it: "{agent} asks for {secret} ({id})", each
// name escaped as every line shown to the person is.
std::string request_label(const policy::PendingRequest& request);

// The menu: one item per waiting request, given `commands` (their ids, in the same order), or a
// line saying none waits; then Pause asking or Resume asking, Open the audit trail, and Quit.
std::vector<platform::TrayMenuItem> approver_menu(const std::vector<policy::PendingRequest>& waiting,
                                                  const std::vector<int>& commands, bool paused);

// What the icon says when the pointer rests on it: the vault's file name, how many requests wait,
// and whether asking is paused.
std::string approver_tip(const std::string& vault_path, std::size_t waiting, bool paused);

// What the menu's items do beyond what the approver itself keeps: the platform's calls, which a
// test replaces.
struct ApproverActions {
  std::function<void()> quit;                                    // ends the dialog loop
  std::function<std::optional<std::string>()> open_audit_trail;  // the error, or nothing
};

// The actions of the program itself: Quit stops the loop as a stop signal does, and the audit
// trail is `kestrune-mcp audit` for the vault, in a console window that stays open, started from
// the approver's own folder.
ApproverActions system_actions(const std::string& vault_path);

class Approver final : public cli::DialogLoopHost {
 public:
  Approver(std::string vault_path, ApproverActions actions);

  // The icon it shows its menu and balloons in (none: it shows nothing, and chooses nothing).
  void attach(platform::TrayIcon* tray);
  // What the icon calls back with.
  platform::TrayEvents events();

  // The tray's events, on the icon's thread.
  void on_command(int command);
  void on_balloon_click();

  // cli::DialogLoopHost, on the loop's thread.
  std::vector<policy::PendingRequest> to_show(const std::vector<policy::PendingRequest>& queue,
                                              std::vector<policy::PendingRequest> not_shown) override;
  platform::WakeUp& wake() override { return wake_; }
  void cannot_answer(std::string_view why) override;

  // The reason the loop gave for ending before it asked anything, if it did.
  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  // Under mutex_: the menu and the tip for the queue as last read.
  void show_queue_locked();

  const std::string vault_path_;
  const ApproverActions actions_;
  platform::TrayIcon* tray_ = nullptr;
  platform::WakeUp wake_;
  std::mutex mutex_;
  bool read_once_ = false;                       // the queue was read at least once
  std::vector<policy::PendingRequest> waiting_;  // the queue as last read
  bool paused_ = false;
  std::optional<policy::PendingRequest> chosen_;        // to be shown next, whatever else waits
  std::optional<policy::PendingRequest> last_balloon_;  // what a click on the balloon opens
  // Each menu item's request, for the menu shown now and the one before it (a click may come
  // from a menu opened before the queue changed).
  std::map<int, policy::PendingRequest> commands_;
  std::map<int, policy::PendingRequest> earlier_commands_;
  int next_command_ = kFirstRequestCommand;
  std::optional<std::string> refusal_;
};

}  // namespace kestrune::approver
