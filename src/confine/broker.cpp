// "confine": the broker outside opens the vault as the server does, and serves each connection
// from the room as one MCP session, as the agent the broker names; the program runs in its room
// under bubblewrap, and the broker ends with it.
#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

#include "audit/prefetch.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "confine/broker_client.hpp"
#include "confine/commands.hpp"
#include "confine/room_rule.hpp"
#include "mcp/serve.hpp"
#include "pipeline/answer_wait.hpp"
#include "pipeline/open_source.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/identity.hpp"
#include "platform/room.hpp"
#include "policy/identity.hpp"
#include "text/paths.hpp"

namespace kestrune::confine {
namespace {

using cli::print_error_line;

// Sessions at once per room; a connection beyond them is closed unanswered.
constexpr std::size_t kMaxSessions = 8;

int usage_error(const cli::Grammar& grammar, std::string_view text) {
  print_error_line("error: " + std::string(text));
  print_error_line(cli::usage_line(grammar));
  return cli::kExitUsage;
}

// The final component of a command: the agent's name when --agent gives none.
std::string file_name_of(const std::string& command) {
  const std::size_t slash = command.find_last_of('/');
  return slash == std::string::npos ? command : command.substr(slash + 1);
}

// The server's handlers, one call at a time across the sessions: they share one source of
// secrets, which is not made for two threads at once. A call that waits holds nothing.
class LockedTools {
 public:
  LockedTools(mcp::ServeState& state, pipeline::Recipient recipient, std::mutex& mutex)
      : inner_(mcp::tool_handlers(state, recipient)), mutex_(mutex) {
    tools_.list_secrets = locked(inner_.list_secrets);
    tools_.get_secret = locked(inner_.get_secret);
    tools_.ask_again = locked(inner_.ask_again);
    tools_.wait_ended = locked(inner_.wait_ended);
    tools_.on_idle = locked(inner_.on_idle);
  }
  LockedTools(const LockedTools&) = delete;
  LockedTools& operator=(const LockedTools&) = delete;
  const mcp::ToolHandlers& tools() const { return tools_; }

 private:
  // `handler` called under the lock; none when there is none.
  template <typename R, typename... Args>
  std::function<R(Args...)> locked(const std::function<R(Args...)>& handler) {
    if (!handler) return {};
    return [this, &handler](Args... args) -> R {
      const std::lock_guard lock(mutex_);
      return handler(std::forward<Args>(args)...);
    };
  }

  mcp::ToolHandlers inner_;
  mcp::ToolHandlers tools_;
  std::mutex& mutex_;
};

// A connection's input, its first bytes looked at: "run" inside names its session with
// kRunSessionLine before anything else. Nothing past that line is read ahead; every other byte
// goes to the session as it came.
class SessionInput {
 public:
  explicit SessionInput(platform::LocalConnection& connection) : connection_(connection) {}

  // Returns true iff the session begins with the run line (which is then taken off).
  bool for_run() {
    const std::string line = std::string(kRunSessionLine) + "\n";
    char chunk[64];
    while (ahead_.size() < line.size() && std::string_view(line).starts_with(ahead_)) {
      const std::size_t want = std::min(sizeof chunk, line.size() - ahead_.size());
      const std::optional<std::size_t> read = connection_.read(std::span<char>(chunk, want));
      if (!read || *read == 0) {
        ended_ = read;
        return false;
      }
      ahead_.append(chunk, *read);
    }
    if (ahead_ != line) return false;
    ahead_.clear();
    return true;
  }

  std::optional<std::size_t> read(std::span<char> buffer) {
    if (!ahead_.empty()) {
      const std::size_t n = std::min(buffer.size(), ahead_.size());
      std::copy_n(ahead_.begin(), n, buffer.begin());
      ahead_.erase(0, n);
      return n;
    }
    if (ended_) return *ended_;
    return connection_.read(buffer);
  }

 private:
  platform::LocalConnection& connection_;
  std::string ahead_;
  std::optional<std::optional<std::size_t>> ended_;  // the end (or failure) met while looking
};

// The sessions of one room, each a line loop on its connection in a thread of its own: a host's,
// served as the server serves one on standard input, or a "run" inside.
class Sessions {
 public:
  Sessions(const mcp::ToolHandlers& agent_tools, const mcp::ToolHandlers& run_tools, std::string watched_folder)
      : agent_tools_(agent_tools), run_tools_(run_tools), watched_folder_(std::move(watched_folder)) {}
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;
  ~Sessions() { end_all(); }

  void start(platform::LocalConnection connection) {
    forget_ended();
    if (sessions_.size() >= kMaxSessions) return;  // closed at once: the room has its 8
    auto session = std::make_unique<Session>(std::move(connection));
    Session& started = *session;
    started.thread = std::thread([this, &started] {
      SessionInput input(started.connection);
      const mcp::ToolHandlers& tools = input.for_run() ? run_tools_ : agent_tools_;
      const mcp::MessageStreams streams{
          [&input](std::span<char> buffer) { return input.read(buffer); },
          [&started](std::string_view line) { (void)started.connection.write_all(line); }};
      mcp::run_mcp_loop(tools, watched_folder_, streams);
      // The session is over once its input ended: the relay sees the end of its answers.
      started.connection.shut_down();
      started.ended = true;
    });
    sessions_.push_back(std::move(session));
  }

  // The room has ended: every session's input ends with it.
  void end_all() {
    for (auto& session : sessions_) session->connection.shut_down();
    for (auto& session : sessions_) session->thread.join();
    sessions_.clear();
  }

 private:
  struct Session {
    explicit Session(platform::LocalConnection c) : connection(std::move(c)) {}
    platform::LocalConnection connection;
    std::thread thread;
    std::atomic<bool> ended = false;
  };

  void forget_ended() {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (!(*it)->ended) {
        ++it;
        continue;
      }
      (*it)->thread.join();
      it = sessions_.erase(it);
    }
  }

  const mcp::ToolHandlers& agent_tools_;
  const mcp::ToolHandlers& run_tools_;
  std::string watched_folder_;
  std::list<std::unique_ptr<Session>> sessions_;
};

// Removes the broker's folder (its socket and pasta's files) however the broker ends.
class PrivateFolder {
 public:
  explicit PrivateFolder(std::string path) : path_(std::move(path)) {}
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() { platform::remove_private_folder(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

int run_confine(const cli::Invocation& invocation) {
  if (!platform::kRoomsOnThisSystem) return cli::fail(platform::kNoRoomOnThisSystemText);
  const cli::Grammar& grammar = find_command("confine")->grammar;
  const cli::ParsedArguments& arguments = invocation.arguments;
  if (!arguments.rest || arguments.rest->empty()) return usage_error(grammar, "a command to run is needed after --");
  const std::string& program = arguments.rest->front();
  const std::vector<std::string> program_args(arguments.rest->begin() + 1, arguments.rest->end());
  const std::string agent = arguments.value("--agent").value_or(file_name_of(program));
  if (agent.empty()) return usage_error(grammar, "the agent's name is empty; give one with --agent NAME");
  if (agent.size() > policy::kMaxAgentNameBytes) {
    return usage_error(grammar,
                       "the agent's name is longer than " + std::to_string(policy::kMaxAgentNameBytes) + " bytes");
  }

  const platform::Account account = platform::own_account();
  RoomFacts facts;
  facts.current_folder = platform::full_path(".");
  facts.homes = homes_of(account);
  facts.uid = account.uid;
  if (auto runtime = platform::env_var("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/')) {
    facts.runtime_dir = platform::full_path(*runtime);
  }
  facts.vault_folder = text::directory_of(platform::full_path(invocation.vault_path));
  if (auto xauthority = platform::env_var("XAUTHORITY"); xauthority && !xauthority->empty()) {
    facts.xauthority = platform::full_path(*xauthority);
  }
  for (const std::string& share : arguments.values("--share")) {
    if (!platform::path_exists(share)) return cli::fail("--share " + cli::displayed(share) + ": no such folder");
    facts.shares.push_back(platform::full_path(share));
  }
  if (auto problem = writable_folder_problem("the current folder", facts.current_folder, facts)) {
    return cli::fail(*problem);
  }
  for (const std::string& share : facts.shares) {
    if (auto problem = writable_folder_problem("--share", share, facts)) return cli::fail(*problem);
  }

  // The vault is opened here, outside, as the server opens it: the key never enters the room.
  mcp::ServeState state;
  state.vault_path = invocation.vault_path;
  state.agent = agent;
  auto source = pipeline::open_secret_source(invocation.vault_path);
  if (!source) return cli::fail(source.error());
  state.source = std::move(*source);
  cli::warn_if_config_invalid(invocation.vault_path);

  auto made = platform::make_private_folder("kestrune-confine-");
  if (!made) return cli::fail("the broker's folder cannot be made: " + made.error());
  const PrivateFolder folder(std::move(*made));
  auto listener = platform::LocalListener::listen_at(folder.path() + "/broker.sock");
  if (!listener) return cli::fail("the broker's socket cannot be made: " + listener.error());
  facts.broker_socket = folder.path() + "/broker.sock";

  platform::RoomStart start;
  start.options = room_options(facts, platform::path_exists);
  start.program = program;
  start.args = program_args;
  start.environment = room_environment(platform::own_environment(), agent);
  start.network = !arguments.has("--no-network");
  start.work_folder = folder.path();
  auto room = platform::Room::start(std::move(start));
  if (!room) return cli::fail(room.error());

  // Only now, one derivation at a time: the log's key is made ready while the agent starts up.
  audit::prefetch_audit(invocation.vault_path);
  std::mutex one_call_at_a_time;
  const LockedTools agent_tools(state, pipeline::Recipient::kAgent, one_call_at_a_time);
  const LockedTools run_tools(state, pipeline::Recipient::kProgram, one_call_at_a_time);
  {
    Sessions sessions(agent_tools.tools(), run_tools.tools(), pipeline::answers_folder(invocation.vault_path));
    while (room->wait(*listener) == platform::RoomEvent::kConnection) {
      if (auto connection = listener->accept_waiting()) sessions.start(std::move(*connection));
    }
  }
  audit::settle_audit_prefetch();
  state.source.reset();  // wipes the data key
  return room->exit_status();
}

}  // namespace kestrune::confine
