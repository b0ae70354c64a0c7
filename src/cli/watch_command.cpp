// "watch": the queue as it grows, so the human answers a request when it is made instead of
// running "pending" again and again. With --ask (the default on a terminal) each new request is
// answered on the spot; with --dialog each is answered in a desktop dialog (the approver, started
// at login); with --notify it also shows up as a desktop notification.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audit/timestamp.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/sealed_approval.hpp"
#include "cli/watch_dialogs.hpp"
#include "pipeline/approval.hpp"
#include "platform/approver_lock.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/dialogs.hpp"
#include "platform/notification.hpp"
#include "platform/process.hpp"
#include "platform/watch.hpp"
#include "policy/approval_term.hpp"
#include "policy/approval_text.hpp"
#include "policy/category.hpp"
#include "policy/identity.hpp"
#include "policy/pending.hpp"
#include "policy/store.hpp"
#include "text/display.hpp"
#include "text/paths.hpp"
#include "text/utf8.hpp"
#include "vault/items.hpp"
#include "vault/unlock.hpp"
#include "vault/vault_file.hpp"

namespace kestrune::cli {
namespace {

struct WatchOptions {
  bool ask = false;
  bool dialog = false;
  bool notify = false;
};

WatchOptions read_options(const ParsedArguments& arguments) {
  const bool dialog = arguments.has("--dialog");
  return {.ask = !dialog && (arguments.has("--ask") || platform::standard_input_is_terminal()),
          .dialog = dialog,
          .notify = arguments.has("--notify")};
}

// Desktop notifications. When one cannot be shown (notify-send is missing, or failed, as it does
// without a desktop to show it on) the human is told once, with the reason: a watch that seems to
// notify and does not is worse than none.
class Notifier {
 public:
  void notify(const policy::PendingRequest& r) {
    if (auto shown = desktop_->show("kestrune-mcp: request waiting", policy::displayed_name(r.agent) + " asks for " +
                                                                         displayed(r.secret) + " (" +
                                                                         policy::displayed_name(r.id) + ")");
        !shown) {
      warn(shown.error());
    }
  }

  // Looks, without waiting, at the notifications shown so far.
  void check() {
    if (auto failed = desktop_->failure()) warn(*failed);
  }

 private:
  void warn(const std::string& why) {
    if (warned_) return;
    warned_ = true;
    print_error_line("warning: a desktop notification could not be shown: " + why);
  }

  std::unique_ptr<platform::DesktopNotifier> desktop_ = platform::open_desktop_notifier();
  bool warned_ = false;
};

// Lines typed on standard input, one at a time.
class AnswerReader {
 public:
  // Reads what standard input has now (call when a wait said it has something).
  void take_available() { read_chunk(); }

  // Returns true iff the input has ended (lines read before its end may still wait to be used).
  bool ended() const { return ended_; }

  // A person's answer must be typed after the question: on a terminal, what was typed before it is
  // thrown away. (Answers on a pipe are a script's, prepared in advance, and are kept.)
  void forget_typed_ahead() {
    if (!platform::standard_input_is_terminal()) return;
    buffered_.clear();
    platform::discard_typed_ahead_input();
  }

  // The next line without its line end, or nothing at the end of input or on a stop signal.
  std::optional<std::string> next_line() {
    for (;;) {
      if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
        std::string line = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        if (line.ends_with('\r')) line.pop_back();
        return line;
      }
      if (ended_) {
        if (buffered_.empty()) return std::nullopt;
        return std::exchange(buffered_, std::string());
      }
      if (platform::wait_for_input() == platform::WaitEnd::kStop) return std::nullopt;
      read_chunk();
    }
  }

 private:
  void read_chunk() {
    char chunk[4096];
    const auto n = platform::read_standard_input(chunk);
    if (!n || *n == 0) {
      ended_ = true;
    } else {
      buffered_.append(chunk, *n);
    }
  }

  std::string buffered_;
  bool ended_ = false;
};

enum class Answer { kApprove, kApproveOnce, kDeny, kLeave };

Answer read_answer(std::string_view line) {
  std::string word(text::trim_white_space(line));
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (word == "y" || word == "yes") return Answer::kApprove;
  if (word == "o" || word == "once") return Answer::kApproveOnce;
  if (word == "n" || word == "no") return Answer::kDeny;
  return Answer::kLeave;
}

// Asks about one request and acts on the answer, printing what "approve" or "deny" prints (or
// their error line). Returns false when the input has ended or a stop signal came.
bool ask_about(const std::string& vault_path, const policy::PendingRequest& request, AnswerReader& answers,
               const pipeline::GrantSealer* sealer) {
  answers.forget_typed_ahead();
  // A person at a terminal is shown the request as every approval lays it out, as one block with
  // the question last (the bell draws them to it); a script answering through a pipe reads the
  // same lines on standard output and needs no question.
  const policy::ApprovalContext context{
      vault_path,
      {{"y", plain_approval_term(vault_path)}, {"o", policy::once_term(policy::load_config(vault_path).ttl_secs)}},
      platform::unix_now(),
      {}};
  if (platform::standard_input_is_terminal()) {
    print_prompt("\a" + policy::approval_text(request, policy::kApproveQuestion, &context));
  } else {
    print_line(policy::approval_text(request, {}, &context));
  }
  const std::optional<std::string> line = answers.next_line();
  if (!line) return false;
  switch (read_answer(*line)) {
    // The answer is about the request shown: if its id names another now, nothing is changed.
    case Answer::kApprove: (void)approve_and_report(vault_path, request.id, &request, sealer); break;
    case Answer::kApproveOnce: {
      const policy::ApprovalTerm once = policy::once_term(policy::load_config(vault_path).ttl_secs);
      (void)approve_and_report(vault_path, request.id, &request, sealer, &once);
      break;
    }
    case Answer::kDeny: (void)deny_and_report(vault_path, request.id, &request); break;
    case Answer::kLeave: break;
  }
  return true;
}

// Ids are never given twice over a vault's life, so a request whose id comes back naming another
// agent or secret than when this watch showed it was rewritten by whoever can write the queue (an
// agent with a shell), likely so that a click or a "y" meant for the first approves the second. It
// is never shown again, in any form: it waits for a deny.
class Rewrites {
 public:
  void shown(const policy::PendingRequest& request) { first_shown_.try_emplace(request.id, request); }

  // Returns true iff `request` is one rewritten since it was shown (said once, when first seen).
  bool rewritten(const policy::PendingRequest& request) {
    if (rewritten_.contains(request.id)) return true;
    const auto first = first_shown_.find(request.id);
    if (first == first_shown_.end() || (first->second.agent == request.agent && first->second.secret == request.secret))
      return false;
    rewritten_.insert(request.id);
    print_line(changed_line(request.id));
    return true;
  }

 private:
  std::map<std::string, policy::PendingRequest> first_shown_;
  std::set<std::string> rewritten_;
};

// The requests of `queue` not yet shown. A request is known by its whole record, since ids can repeat.
std::vector<policy::PendingRequest> not_shown(const std::vector<policy::PendingRequest>& queue,
                                              const std::vector<policy::PendingRequest>& shown) {
  std::vector<policy::PendingRequest> fresh;
  for (const auto& r : queue) {
    if (std::find(shown.begin(), shown.end(), r) == shown.end()) fresh.push_back(r);
  }
  return fresh;
}

// What the dialogs need beyond the queue: the dialogs themselves, the sealer, and a key to the vault
// to name each request's category (the sealer's, or the one the agent key or KESTRUNE_PASSWORD gives).
struct DialogAnswering {
  platform::Dialogs& dialogs;
  const pipeline::GrantSealer* sealer = nullptr;
  const vault::SecretKey* vault_key = nullptr;
  std::optional<std::chrono::steady_clock::time_point> last_closed = {};
};

std::string category_text(const std::string& vault_path, std::string_view title, const vault::SecretKey* key) {
  if (key == nullptr) return std::string(kCategoryUnknown);
  auto vault = vault::read_vault_file(vault_path);
  if (!vault) return std::string(kCategoryUnknown);
  const vault::UnlockedVault unlocked{std::move(*vault), key->clone()};
  const auto item = vault::find_item_by_title(unlocked, title);
  if (!item) return std::string(kCategoryNotInVault);
  return policy::category_name(policy::item_category(item->url, item->notes));
}

// While a request's dialog is open: closes it once the request has left the queue (answered at a
// terminal, by another approver, or gone with its vault's files), or a stop signal came, so that
// nobody answers a dialog whose answer can no longer count. The folder's change notification wakes
// it; the stop signal is looked at once a second.
class DialogWithdrawer {
 public:
  DialogWithdrawer(const std::string& vault_path, const policy::PendingRequest& request, platform::Dialogs& dialogs)
      : vault_path_(vault_path), request_(request), dialogs_(dialogs), thread_([this] { run(); }) {}
  ~DialogWithdrawer() {
    done_ = true;
    wake_.signal();
    thread_.join();
  }
  DialogWithdrawer(const DialogWithdrawer&) = delete;
  DialogWithdrawer& operator=(const DialogWithdrawer&) = delete;

 private:
  void run() {
    platform::FolderWatch folder(text::directory_of(policy::store_path(vault_path_, policy::kPendingStore)));
    bool gone = false;
    while (!done_) {
      if (!gone) {
        const auto queue = policy::load_pending(vault_path_);
        gone = platform::stop_requested() || std::find(queue.begin(), queue.end(), request_) == queue.end();
      }
      // Again and again once gone: the dialog may not have opened yet the first time.
      if (gone) dialogs_.withdraw();
      (void)folder.wait_for(wake_, !gone, gone ? kRetryWithdrawal : kLookForStop);
    }
  }

  static constexpr std::chrono::milliseconds kRetryWithdrawal{100};
  static constexpr std::chrono::milliseconds kLookForStop{1000};

  const std::string& vault_path_;
  const policy::PendingRequest request_;
  platform::Dialogs& dialogs_;
  std::atomic<bool> done_ = false;
  platform::WakeUp wake_;
  std::thread thread_;  // last: it starts once the rest is ready
};

// Approves as "watch --ask" does; an approval the lease limit refused is said in a dialog too,
// where the person is (and the next dialog keeps its distance from that one as from any other).
void approve_from_dialog(const std::string& vault_path, const policy::PendingRequest& request, DialogAnswering& with) {
  const auto approved = pipeline::approve(vault_path, request.id, &request, with.sealer);
  (void)report_approval(approved);
  if (approved || !approved.error().lease_limit) return;
  auto shown = with.dialogs.inform(lease_limit_dialog(request, *approved.error().lease_limit));
  with.last_closed = std::chrono::steady_clock::now();
  if (!shown) {
    print_error_line("warning: the refusal of " + policy::displayed_name(request.id) +
                     " could not be shown in a dialog (" + shown.error() + ")");
  }
}

// How long a loop with a host sleeps at most between looks at the queue when nothing wakes it.
constexpr std::chrono::milliseconds kHostLooksAgain{2000};

// Shows one request in a dialog and acts on the answer as "watch --ask" does on a typed one.
void answer_in_dialog(const std::string& vault_path, const policy::PendingRequest& request, DialogAnswering& with,
                      Rewrites& rewrites) {
  const platform::ConfirmDialog dialog =
      request_dialog(request, vault_path, category_text(vault_path, request.secret, with.vault_key),
                     pipeline::lease_limit_reached(vault_path, request.secret));
  if (with.last_closed) std::this_thread::sleep_until(*with.last_closed + kDialogGap);
  const auto answer = [&] {
    const DialogWithdrawer withdrawer(vault_path, request, with.dialogs);
    return with.dialogs.confirm(dialog);
  }();
  with.last_closed = std::chrono::steady_clock::now();
  if (!answer) {
    print_error_line("warning: request " + policy::displayed_name(request.id) + " could not be shown in a dialog (" +
                     answer.error() + "); it stays queued");
    return;
  }
  switch (*answer) {
    // The answer is about the request shown: if its id names another now, nothing is changed.
    case platform::Confirmation::kApprove: approve_from_dialog(vault_path, request, with); break;
    case platform::Confirmation::kDeny: (void)deny_and_report(vault_path, request.id, &request); break;
    case platform::Confirmation::kLeft: print_line(left_line(request)); break;
    case platform::Confirmation::kTimedOut: print_line(unanswered_line(request)); break;
    case platform::Confirmation::kWithdrawn: {
      if (platform::stop_requested()) break;
      // Gone from the queue, or there under its id naming another agent or secret: not the same.
      const auto queue = policy::load_pending(vault_path);
      const policy::PendingRequest* now = policy::find_request(queue, request.id);
      if (now == nullptr || !rewrites.rewritten(*now)) {
        print_line(withdrawn_line(request, pipeline::refused_by_lease_limit(vault_path, request)));
      }
      break;
    }
  }
}

int watch_queue(const std::string& vault_path, const WatchOptions& options, const pipeline::GrantSealer* sealer,
                DialogAnswering* dialogs, bool until_answered, DialogLoopHost* host = nullptr) {
  platform::catch_stop_signals();
  platform::FolderWatch folder(text::directory_of(policy::store_path(vault_path, policy::kPendingStore)));
  AnswerReader answers;
  std::vector<policy::PendingRequest> shown;
  Rewrites rewrites;
  Notifier notifier;
  const bool one_at_a_time = options.ask || options.dialog;
  // Already waiting when the watch began: shown, but not notified as new.
  const std::vector<policy::PendingRequest> waiting_at_start = policy::load_pending(vault_path);
  while (!platform::stop_requested()) {
    if (options.notify) notifier.check();
    const std::vector<policy::PendingRequest> queue = policy::load_pending(vault_path);
    // Only what still waits is remembered: a request that left the queue and came back is new.
    std::erase_if(shown, [&](const auto& r) { return std::find(queue.begin(), queue.end(), r) == queue.end(); });
    std::vector<policy::PendingRequest> fresh = not_shown(queue, shown);
    std::erase_if(fresh, [&](const policy::PendingRequest& r) { return rewrites.rewritten(r); });
    if (host != nullptr) {
      fresh = host->to_show(queue, std::move(fresh));
      // What the host brings back (a request chosen from its menu) is looked at again: a rewritten
      // request is never shown, however it is asked for.
      std::erase_if(fresh, [&](const policy::PendingRequest& r) { return rewrites.rewritten(r); });
    }
    // When answering, one request at a time: an answer settles its repeats, so the queue is read
    // again, and requests that came meanwhile are shown next, one after another.
    if (one_at_a_time && fresh.size() > 1) fresh.resize(1);
    for (const policy::PendingRequest& request : fresh) {
      if (!one_at_a_time) print_line(pending_line(request));
      if (options.notify &&
          std::find(waiting_at_start.begin(), waiting_at_start.end(), request) == waiting_at_start.end()) {
        notifier.notify(request);
      }
      shown.push_back(request);
      rewrites.shown(request);
      if (dialogs != nullptr) answer_in_dialog(vault_path, request, *dialogs, rewrites);
      if (options.ask && !ask_about(vault_path, request, answers, sealer)) return kExitOk;
    }
    if (!fresh.empty() && one_at_a_time) continue;
    if (until_answered) break;
    // While asking, the end of the input ends the watch even between questions: every request
    // waiting now has been asked about, and a line left over answers nothing shown yet (a script's
    // "y" must not approve whatever an agent asks for next).
    if (options.ask && answers.ended()) break;
    const platform::WaitEnd end = host != nullptr ? folder.wait_for(host->wake(), true, kHostLooksAgain)
                                                  : folder.wait_for_change(options.ask && !answers.ended());
    if (end == platform::WaitEnd::kStop) break;
    if (end == platform::WaitEnd::kInput) answers.take_available();
  }
  return kExitOk;
}

}  // namespace

std::string unanswered_line(const policy::PendingRequest& request) {
  return "unanswered: " + policy::displayed_name(request.id) + " stays queued (its dialog closed after 10 minutes)";
}

std::string withdrawn_line(const policy::PendingRequest& request, const std::optional<pipeline::LeaseLimit>& refused) {
  if (refused) {
    return "closed: the dialog of " + policy::displayed_name(request.id) + " (approving it was refused: " +
           policy::lease_limit_text(displayed(request.secret), refused->live, refused->limit) + ")";
  }
  return "closed: the dialog of " + policy::displayed_name(request.id) + " (its request was answered elsewhere)";
}

std::string left_line(const policy::PendingRequest& request) {
  return "left: " + policy::displayed_name(request.id) + " stays queued (its dialog was closed without an answer)";
}

std::string changed_line(std::string_view id) {
  return "request " + policy::displayed_name(id) + " was changed while it was shown; it is not approvable";
}

policy::ApprovalTerm plain_approval_term(const std::string& vault_path) {
  const policy::AgentConfig config = policy::load_config(vault_path);
  return policy::default_term(config.approval_default, config.ttl_secs);
}

platform::ConfirmDialog request_dialog(const policy::PendingRequest& request, const std::string& vault_path,
                                       std::string_view category, const std::optional<pipeline::LeaseLimit>& at_limit) {
  // What the approver read from the vault wins over what the request says; without a key, the
  // request's word (as the server saw it), else that it is not known.
  policy::ApprovalContext context{
      vault_path, {{std::string(kApproveLabel), plain_approval_term(vault_path)}}, platform::unix_now(), {}};
  std::string shown_category(category);
  if (category == kCategoryUnknown && !request.origin.category.empty()) shown_category.clear();
  policy::PendingRequest laid_out = request;
  if (!shown_category.empty()) laid_out.origin.category = shown_category;
  std::string description = std::string(kDialogLead) + "\n\n" + policy::approval_text(laid_out, {}, &context) + "\n\n";
  if (at_limit) {
    description += policy::lease_limit_text(displayed(request.secret), at_limit->live, at_limit->limit) + "\n" +
                   "Approving it will be refused: the secret already has as many live grants as " +
                   "max_leases_per_secret allows. End one first with: kestrune-mcp revoke " +
                   text::displayed_quoted(request.secret, false) + "\n\n";
  }
  description += kDialogQuestion;
  return {.title = std::string(kDialogTitle),
          .description = std::move(description),
          .approve_label = std::string(kApproveLabel),
          .deny_label = std::string(kDenyLabel),
          .leave_label = std::string(kLeaveLabel),
          .timeout_seconds = kDialogTimeoutSeconds};
}

platform::MessageDialog lease_limit_dialog(const policy::PendingRequest& request, const pipeline::LeaseLimit& limit) {
  const std::string secret = text::displayed_quoted(request.secret, false);
  return {.title = std::string(kRefusalTitle),
          .description = policy::lease_limit_text(displayed(request.secret), limit.live, limit.limit) + "\n\n" +
                         "Not approved: " + secret + " already has " + std::to_string(limit.live) + " of at most " +
                         std::to_string(limit.limit) + " live grants (max_leases_per_secret), and the request " +
                         text::displayed_quoted(request.id, true) +
                         " was removed. To let it through, end a grant that is no longer needed:\n" +
                         "kestrune-mcp revoke " + secret + "\n" + "(or kestrune-mcp revoke " + secret +
                         " AGENT for one agent's), then approve the agent's next request.",
          .ok_label = std::string(kOkLabel),
          .timeout_seconds = kDialogTimeoutSeconds};
}

// The path is the person's own setting, not an agent's text: shown as it is, so that it reads as
// the path they typed. The first line says it all: wine's credential prompt shows no other.
platform::PasswordDialog password_dialog(const std::string& vault_path, std::string_view refused, int tries_left) {
  std::string error(refused);
  if (!error.empty()) error += "; " + std::to_string(tries_left) + (tries_left == 1 ? " try left" : " tries left");
  return {.title = std::string(kPasswordDialogTitle),
          .description = "The master password of the vault " + vault_path +
                         "\n\nApproving its requests needs it: its agent key is sealed, so each approved secret is "
                         "sealed to the agent with the vault's key. It is asked once, now; the key it gives is kept in "
                         "locked memory until the approver ends.",
          .prompt = "Master password:",
          .error = std::move(error)};
}

std::string approver_held_text(const platform::ApproverLockHolder& holder) {
  std::string who = "its process could not be told";
  if (holder.process_id) {
    who = "process " + std::to_string(*holder.process_id);
    if (const auto process = platform::describe_process(*holder.process_id); process && !process->name.empty()) {
      who += ", " + displayed(process->name);
    }
  }
  return "another approver is answering the requests of this vault (" + who + "); one approver per vault at a time";
}

int answer_requests_in_dialogs(const std::string& vault_path, platform::Dialogs& dialogs, bool notify,
                               bool until_answered, DialogLoopHost* host) {
  int asked = 0;
  auto sealer = prepare_sealer_asking(vault_path, kDialogNeedsPasswordText, [&](std::string_view refused) {
    return dialogs.ask_password(password_dialog(vault_path, refused, kPasswordDialogTries - asked++));
  });
  if (!sealer) {
    if (host != nullptr) host->cannot_answer(sealer.error());
    return fail(sealer.error());
  }
  // Without a sealed key, the key that opens the vault as the agent does names each category.
  std::optional<vault::UnlockedVault> opened;
  if (!*sealer) {
    if (auto unlocked = vault::open_vault(vault_path)) opened = std::move(*unlocked);
  }
  DialogAnswering with{.dialogs = dialogs,
                       .sealer = *sealer ? &**sealer : nullptr,
                       .vault_key = *sealer  ? &(*sealer)->data_key()
                                    : opened ? &opened->data_key
                                             : nullptr};
  return watch_queue(vault_path, {.dialog = true, .notify = notify}, with.sealer, &with, until_answered, host);
}

int run_watch(const Invocation& invocation) {
  const WatchOptions options = read_options(invocation.arguments);
  const std::string& vault_path = invocation.vault_path;
  if (options.dialog && invocation.arguments.has("--ask")) {
    return usage_error("watch", "--ask and --dialog answer in different places; give one of them");
  }
  // One approver per vault, taken before anything is asked: a second one would ask the person
  // about the same requests.
  std::optional<platform::ApproverLock> approver;
  if (options.ask || options.dialog) {
    auto taken = platform::ApproverLock::take(vault_path);
    if (!taken) return fail(approver_held_text(taken.error()));
    approver.emplace(std::move(*taken));
  }
  if (options.dialog) {
    auto dialogs = platform::open_system_dialogs();
    if (!dialogs) return fail("watch --dialog cannot show a dialog: " + dialogs.error());
    return answer_requests_in_dialogs(vault_path, **dialogs, options.notify, false);
  }
  // Asked once, before anything is shown: every "y" then seals with the key it gave.
  std::optional<pipeline::GrantSealer> sealer;
  if (options.ask) {
    auto prepared = prepare_sealer(vault_path, kWatchNeedsPasswordText);
    if (!prepared) return fail(prepared.error());
    sealer = std::move(*prepared);
  }
  return watch_queue(vault_path, options, sealer ? &*sealer : nullptr, nullptr, false);
}

}  // namespace kestrune::cli
