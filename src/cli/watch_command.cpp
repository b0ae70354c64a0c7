// "watch": the queue as it grows, so the human answers a request when it is made instead of
// running "pending" again and again. With --ask (the default on a terminal) each new request is
// answered on the spot; with --notify it also shows up as a desktop notification.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/sealed_approval.hpp"
#include "platform/console.hpp"
#include "platform/paths.hpp"
#include "platform/spawn.hpp"
#include "platform/text.hpp"
#include "platform/watch.hpp"
#include "policy/approval_text.hpp"
#include "policy/pending.hpp"
#include "policy/store.hpp"

namespace kestrune::cli {
namespace {

constexpr std::string_view kNotifier = "notify-send";

struct WatchOptions {
  bool ask = false;
  bool notify = false;
};

WatchOptions read_options(const ParsedArguments& arguments) {
  return {.ask = arguments.has("--ask") || platform::standard_input_is_terminal(), .notify = arguments.has("--notify")};
}

// The line form of "pending", for a watch that does not ask.
std::string request_line(const policy::PendingRequest& r) {
  return displayed(r.id) + " " + displayed(r.agent) + " " + displayed(r.secret) + " " + std::to_string(r.created_at);
}

// Desktop notifications through notify-send. When one cannot be shown (the program is missing,
// or it failed, as it does without a desktop to show it on) the human is told once, with the
// reason: a watch that seems to notify and does not is worse than none.
class Notifier {
 public:
  void notify(const policy::PendingRequest& r) {
    // "--" first: a secret or agent name that begins with "-" must stay a text, never an option.
    auto started = platform::start_program(
        std::string(kNotifier),
        {"--", "kestrune-mcp: request waiting", displayed(r.agent) + " asks for " + displayed(r.secret) + " (" + displayed(r.id) + ")"});
    if (!started) return warn(std::string(kNotifier) + " could not be started (" + started.error() + ")");
    running_.push_back(std::move(*started));
  }

  // Looks, without waiting, at the notifications started so far.
  void check() {
    std::erase_if(running_, [&](platform::StartedProgram& program) {
      const std::optional<int> status = program.exit_status();
      if (status && *status != 0) warn(std::string(kNotifier) + " failed (exit status " + std::to_string(*status) + ")");
      return status.has_value();
    });
  }

 private:
  void warn(const std::string& why) {
    if (warned_) return;
    warned_ = true;
    print_error_line("warning: a desktop notification could not be shown: " + why);
  }

  std::vector<platform::StartedProgram> running_;
  bool warned_ = false;
};

// Lines typed on standard input, one at a time.
class AnswerReader {
 public:
  // Reads what standard input has now (call when a wait said it has something).
  void take_available() { read_chunk(); }

  // Returns true iff the input has ended (lines read before its end may still wait to be used).
  bool ended() const { return ended_; }
  // Returns true iff the input has ended and every line of it has been used.
  bool exhausted() const { return ended_ && buffered_.empty(); }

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

enum class Answer { kApprove, kDeny, kLeave };

Answer read_answer(std::string_view line) {
  std::string word(platform::trim_white_space(line));
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (word == "y" || word == "yes") return Answer::kApprove;
  if (word == "n" || word == "no") return Answer::kDeny;
  return Answer::kLeave;
}

// Asks about one request and acts on the answer, printing what "approve" or "deny" prints (or
// their error line). Returns false when the input has ended or a stop signal came.
bool ask_about(const std::string& vault_path, const policy::PendingRequest& request, AnswerReader& answers,
               const GrantSealer* sealer) {
  answers.forget_typed_ahead();
  // A person at a terminal is shown the request as every approval lays it out, as one block with
  // the question last (the bell draws them to it); a script answering through a pipe reads the
  // same lines on standard output and needs no question.
  if (platform::standard_input_is_terminal()) {
    print_prompt("\a" + policy::approval_text(request, policy::kApproveQuestion));
  } else {
    print_line(policy::approval_text(request, {}));
  }
  const std::optional<std::string> line = answers.next_line();
  if (!line) return false;
  switch (read_answer(*line)) {
    // The answer is about the request shown: if its id names another now, nothing is changed.
    case Answer::kApprove: (void)approve_and_report(vault_path, request.id, &request, sealer); break;
    case Answer::kDeny: (void)deny_and_report(vault_path, request.id, &request); break;
    case Answer::kLeave: break;
  }
  return true;
}

// The requests of `queue` not yet shown. A request is known by its whole record, since ids can repeat.
std::vector<policy::PendingRequest> not_shown(const std::vector<policy::PendingRequest>& queue,
                                              const std::vector<policy::PendingRequest>& shown) {
  std::vector<policy::PendingRequest> fresh;
  for (const auto& r : queue) {
    if (std::find(shown.begin(), shown.end(), r) == shown.end()) fresh.push_back(r);
  }
  return fresh;
}

}  // namespace

int run_watch(const Invocation& invocation) {
  const WatchOptions options = read_options(invocation.arguments);
  const std::string& vault_path = invocation.vault_path;
  // Asked once, before anything is shown: every "y" then seals with the key it gave.
  std::optional<GrantSealer> sealer;
  if (options.ask) {
    auto prepared = GrantSealer::prepare(vault_path, kWatchNeedsPasswordText);
    if (!prepared) return fail(prepared.error());
    sealer = std::move(*prepared);
  }

  platform::catch_stop_signals();
  platform::FolderWatch folder(platform::directory_of(policy::store_path(vault_path, policy::kPendingStore)));
  AnswerReader answers;
  std::vector<policy::PendingRequest> shown;
  Notifier notifier;
  // Already waiting when the watch began: shown, but not notified as new.
  const std::vector<policy::PendingRequest> waiting_at_start = policy::load_pending(vault_path);
  while (!platform::stop_requested()) {
    notifier.check();
    const std::vector<policy::PendingRequest> queue = policy::load_pending(vault_path);
    // Only what still waits is remembered: a request that left the queue and came back is new.
    std::erase_if(shown, [&](const auto& r) { return std::find(queue.begin(), queue.end(), r) == queue.end(); });
    std::vector<policy::PendingRequest> fresh = not_shown(queue, shown);
    // When asking, one request at a time: an answer settles its repeats, so the queue is read again.
    if (options.ask && fresh.size() > 1) fresh.resize(1);
    for (const policy::PendingRequest& request : fresh) {
      if (!options.ask) print_line(request_line(request));
      if (options.notify && std::find(waiting_at_start.begin(), waiting_at_start.end(), request) == waiting_at_start.end()) {
        notifier.notify(request);
      }
      shown.push_back(request);
      if (options.ask && !ask_about(vault_path, request, answers, sealer ? &*sealer : nullptr)) return kExitOk;
    }
    if (!fresh.empty() && options.ask) continue;
    // While asking, the end of the input ends the watch even between questions, once the answers
    // given before it are used up.
    if (options.ask && answers.exhausted()) break;
    const platform::WaitEnd end = folder.wait_for_change(options.ask && !answers.ended());
    if (end == platform::WaitEnd::kStop) break;
    if (end == platform::WaitEnd::kInput) answers.take_available();
  }
  return kExitOk;
}

}  // namespace kestrune::cli
