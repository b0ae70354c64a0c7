// "watch --dialog": the approver. Each request is shown in a dialog of the desktop (pinentry on
// Linux, the system's own on Windows) and answered as "watch --ask" answers a typed one: the same
// check that the id still names what was shown, the same records, the same sealing.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/approval.hpp"
#include "platform/approver_lock.hpp"
#include "platform/dialogs.hpp"
#include "platform/watch.hpp"
#include "policy/approval_text.hpp"
#include "policy/category.hpp"
#include "policy/pending.hpp"

namespace kestrune::cli {

inline constexpr std::string_view kDialogTitle = "kestrune-mcp: a request waits";
inline constexpr std::string_view kRefusalTitle = "kestrune-mcp: not approved";
inline constexpr std::string_view kPasswordDialogTitle = "kestrune-mcp: the vault's master password";
inline constexpr std::string_view kDialogLead = "An agent asks for a secret of your vault.";
inline constexpr std::string_view kDialogQuestion = "Approve this request?";
inline constexpr std::string_view kApproveLabel = "Approve";
inline constexpr std::string_view kDenyLabel = "Deny";
inline constexpr std::string_view kOkLabel = "OK";
inline constexpr std::string_view kLeaveLabel = "Later";
// A dialog never opens sooner than this after the last one closed: a click meant for the one that
// closed (its request answered elsewhere, or rewritten) cannot land on the next one.
inline constexpr std::chrono::milliseconds kDialogGap{1000};
inline constexpr int kDialogTimeoutSeconds = 600;
inline constexpr std::string_view kCategoryUnknown = "not known (the approver holds no key to the vault)";
// What a plain approval grants under the configuration beside `vault_path`.
policy::ApprovalTerm plain_approval_term(const std::string& vault_path);
inline constexpr std::string_view kCategoryNotInVault = "no item of that title in the vault";
inline constexpr std::string_view kDialogNeedsPasswordText =
    "answering requests for a sealed agent key needs the master password, and none was given";

// What the watch prints for a request whose dialog closed unanswered.
std::string unanswered_line(const policy::PendingRequest& request);

// What it prints when a request's dialog was closed because the request left the queue meanwhile:
// answered elsewhere, or, with `refused`, refused by the lease limit (an approval elsewhere found
// the secret at its limit: the request is gone, and nothing was answered).
std::string withdrawn_line(const policy::PendingRequest& request,
                           const std::optional<pipeline::LeaseLimit>& refused = std::nullopt);

// What it prints for a dialog closed without an answer (Escape, the window closed, Later).
std::string left_line(const policy::PendingRequest& request);

// What every watch prints for a request whose id came back naming another agent or secret than
// when it was shown: "request {id} was changed while it was shown; it is not approvable".
std::string changed_line(std::string_view id);

// A request's dialog: a line saying what it is, the request as every approval lays it out (id,
// agent, secret, each on its own line, quoted and escaped), its category and when it was made, and
// the question last; Deny the default button, Later what Escape and closing it give. With `at_limit`
// (the secret has as many live grants as the lease limit allows), it says before the question that
// approving will be refused, and how to make room.
// The request is laid out by policy::approval_text with `vault_path`, what Approve grants (the
// configuration's approval_default) and `category` as the approver read it from the vault (when it
// holds no key: what the request says, as the server saw it).
platform::ConfirmDialog request_dialog(const policy::PendingRequest& request, const std::string& vault_path,
                                       std::string_view category,
                                       const std::optional<pipeline::LeaseLimit>& at_limit = std::nullopt);

// What the person is shown when their approval was refused by the lease limit: the lease-limit
// text, then what happened and what to do (end a grant with "kestrune-mcp revoke").
platform::MessageDialog lease_limit_dialog(const policy::PendingRequest& request, const pipeline::LeaseLimit& limit);

// The master password's dialog: what it opens and why it is asked; `refused` says why the last
// one was not taken, followed by the tries left then.
platform::PasswordDialog password_dialog(const std::string& vault_path, std::string_view refused, int tries_left);

// What the second approver of a vault is told: which process holds the approver lock.
std::string approver_held_text(const platform::ApproverLockHolder& holder);

// What a program around the dialog loop adds to it (the Windows approver's notification-area icon
// and its menu). Called on the loop's thread.
class DialogLoopHost {
 public:
  virtual ~DialogLoopHost() = default;
  // Each time the loop has read the queue: `queue` as it is now, and `not_shown`, the requests of
  // it no dialog has shown yet, in order. Returns the requests to show now, in that order (a
  // request the person chose may come first, and may have been shown before).
  virtual std::vector<policy::PendingRequest> to_show(const std::vector<policy::PendingRequest>& queue,
                                                      std::vector<policy::PendingRequest> not_shown) = 0;
  // Signalled when the host has something to show: the loop's wait between looks at the queue
  // ends then too.
  virtual platform::WakeUp& wake() = 0;
  // The loop ends before asking anything, for this reason (it is on standard error too).
  virtual void cannot_answer(std::string_view why) = 0;
};

// Answers each request waiting now and each one that comes, one dialog at a time, until a stop
// signal; with `until_answered`, returns once every request in the queue has been shown. With a
// sealed agent key the master password is asked first (KESTRUNE_PASSWORD, the terminal, or a
// dialog). With a host, the host chooses what is shown (to_show). Returns the exit status.
int answer_requests_in_dialogs(const std::string& vault_path, platform::Dialogs& dialogs, bool notify,
                               bool until_answered, DialogLoopHost* host = nullptr);

}  // namespace kestrune::cli
