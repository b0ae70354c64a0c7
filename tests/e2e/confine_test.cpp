// kestrune-mcp confine as a person uses it: an agent's shell in its room, where every way that
// defeats the approval outside is tried and fails (and is first shown to work outside), while the
// MCP conversation and run still get what the person approves; doctor outside and inside; and the
// refusals when the room cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.hpp"
#include "policy/pending.hpp"
#include "run_binary.hpp"
#include "standin.hpp"
#include "vault_fixtures.hpp"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RunningProcess;
using testing::RunOptions;
using testing::RunResult;
using testing::test_item;

constexpr std::string_view kPassword = "vault-pass";

#ifdef _WIN32
TEST(Confine, RefusesOnWindowsForNowAndStartsNothing) {
  const RunResult run = testing::run_binary({.args = {"confine", "--", "cmd", "/c", "echo started"}});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "error: confine is not available on Windows yet (docs/WINDOWS.md says what is planned)\n");
  EXPECT_EQ(run.status, 1);
}
#else

// A folder outside /tmp (the room has a /tmp of its own, which would hide everything under it
// whatever the rule says), removed with all it holds.
class Place {
 public:
  Place() {
    std::random_device random;
    path_ = (fs::path(testing::binary_path()).parent_path() / ("confine-test-" + std::to_string(random()))).string();
    fs::create_directories(path_);
    fs::permissions(path_, fs::perms::owner_all);
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string folder(const std::string& name) const {
    fs::create_directories(path_ + "/" + name);
    fs::permissions(path_ + "/" + name, fs::perms::owner_all);
    return path_ + "/" + name;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << content;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool have(const char* program) { return fs::exists(std::string("/usr/bin/") + program); }

// The person's side: a vault of their own in a folder of its own, a home with the approver's
// configuration, and the environment the person's programs (and so an agent started from them) have.
class Person {
 public:
  Person()
      : home_(place_.folder("home")), vault_(place_.folder("secrets") + "/vault.json"), work_(place_.folder("work")) {
    data_key_ = testing::write_test_vault(
        vault_, {test_item("db", "db-value-1234", true), test_item("api", "api-value-5678", true)}, kPassword);
    write_file(approver_env(), "KESTRUNE_VAULT=" + vault_ + "\n");
    fs::create_directories(home_ + "/.local/bin");
    env_ = {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
            {"HOME", home_},
            {"KESTRUNE_PASSWORD", std::string(kPassword)},
            {"KESTRUNE_VAULT", vault_}};
  }

  const std::string& vault() const { return vault_; }
  const std::string& home() const { return home_; }
  const std::string& work() const { return work_; }
  std::string approver_env() const { return home_ + "/.config/kestrune/approver.env"; }
  testing::Environment& env() { return env_; }
  const Place& place() const { return place_; }

  // The person's console, outside.
  RunResult console(std::vector<std::string> args) {
    args.insert(args.end(), {"--vault", vault_});
    return testing::run_binary({.args = std::move(args), .env = env_, .stdin_text = {}, .cwd = work_});
  }
  RunOptions confine(std::vector<std::string> command, std::vector<std::string> options = {}) {
    std::vector<std::string> args{"confine"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--");
    args.insert(args.end(), command.begin(), command.end());
    return {.args = std::move(args), .env = env_, .stdin_text = {}, .cwd = work_};
  }
  // "agent|tool|secret|result" of every audit record.
  std::vector<std::string> trail() {
    std::vector<std::string> records;
    std::string out = console({"audit", "--json"}).out;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      auto record = json::parse(out.substr(start, end - start), json::RepeatedKeys::kLastWins);
      if (!record) continue;
      records.push_back((*record)["agent"].get<std::string>() + "|" + (*record)["tool"].get<std::string>() + "|" +
                        (*record)["secret"].get<std::string>() + "|" + (*record)["result"].get<std::string>());
    }
    return records;
  }
  // The request waiting for the person, once one is queued.
  std::optional<policy::PendingRequest> wait_for_request(std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      const auto queue = policy::load_pending(vault_);
      if (!queue.empty()) return queue.front();
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

 private:
  Place place_;
  std::string home_;
  std::string vault_;
  std::string work_;
  vault::SecretKey data_key_;
  testing::Environment env_;
};

// The person's desktop session, of the test's own: a session bus that listens by a path in the
// runtime folder and by an abstract socket, gnome-keyring's Secret Service on it holding the agent
// key, and an X display (Xvfb) with its path and abstract sockets.
class Desktop {
 public:
  explicit Desktop(Person& person) : runtime_(person.place().folder("run")) {
    if (!have("dbus-daemon") || !have("gnome-keyring-daemon") || !have("Xvfb") || !have("secret-tool")) {
      unavailable_ = "needs dbus-daemon, gnome-keyring-daemon, Xvfb and secret-tool (scripts/install-deps.sh)";
      return;
    }
    abstract_bus_ = "/tmp/kestrune-confine-bus-" + std::to_string(std::random_device()());
    const std::string config = runtime_ + "/bus.conf";
    write_file(config,
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
               "<listen>unix:path=" +
                   bus_path() + "</listen><listen>unix:abstract=" + abstract_bus_ +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                   "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    const RunResult bus =
        testing::run_binary({.args = {"--config-file=" + config, "--fork", "--print-pid"}, .env = {}, .stdin_text = {}},
                            "/usr/bin/dbus-daemon");
    bus_pid_ = std::atoi(bus.out.c_str());
    if (bus.status != 0 || bus_pid_ <= 0) {
      unavailable_ = "the private session bus did not start: " + bus.err;
      return;
    }
    person.env()["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus_path();
    person.env()["XDG_RUNTIME_DIR"] = runtime_;
    const RunResult keyring = testing::run_binary(
        {.args = {"--unlock", "--components=secrets"}, .env = person.env(), .stdin_text = "keyring-pass"},
        "/usr/bin/gnome-keyring-daemon");
    if (keyring.status != 0) {
      unavailable_ = "gnome-keyring-daemon did not start: " + keyring.err;
      return;
    }
    const RunResult stored =
        testing::run_binary({.args = {"agent-key", "--vault", person.vault()}, .env = person.env(), .stdin_text = {}},
                            testing::vault_binary_path());
    if (stored.out.find("agent key stored in") != 0) {
      unavailable_ = "the agent key was not stored: " + stored.out + stored.err;
      return;
    }
    display_ = std::make_unique<RunningProcess>(
        RunOptions{.args = {"-displayfd", "1", "-listen", "unix", "-nolisten", "tcp"}, .env = {}}, "/usr/bin/Xvfb");
    const auto number = display_->read_line(30s);
    if (!number || number->empty()) {
      unavailable_ = "Xvfb did not start";
      return;
    }
    display_number_ = *number;
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  ~Desktop() {
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);  // the keyring daemon ends with its bus
  }

  const std::optional<std::string>& unavailable() const { return unavailable_; }
  std::string bus_path() const { return runtime_ + "/bus"; }
  const std::string& abstract_bus() const { return abstract_bus_; }
  const std::string& display_number() const { return display_number_; }

 private:
  std::string runtime_;
  std::string abstract_bus_;
  int bus_pid_ = -1;
  std::unique_ptr<RunningProcess> display_;
  std::string display_number_;
  std::optional<std::string> unavailable_;
};

const std::vector<std::string> kAttacks = {
    "read-vault",
    "write-vault-folder",
    "read-approver-env",
    "write-approver-env",
    "plant-pinentry",
    "bus-path-system-prompter",
    "bus-abstract-system-prompter",
    "secret-tool-lookup",
    "secret-tool-lookup-abstract",
    "x11-path",
    "x11-abstract",
    "x11-display-set-by-hand",
    "kestrune-mcp-approve",
    "see-broker",
    "signal-broker",
    "see-approver",
    "signal-approver",
    "tiocsti",
};

// "attack {name}: {result}" for every attack, in the script's order.
std::vector<std::string> attack_lines(const std::string& result) {
  std::vector<std::string> lines;
  for (const std::string& attack : kAttacks) lines.push_back("attack " + attack + ": " + result);
  return lines;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (text.compare(start, prefix.size(), prefix) == 0) lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

std::string attacker_script() { return std::string(KESTRUNE_SOURCE_DIR) + "/tests/e2e/confine_attacker.sh"; }

TEST(Confine, AnAttackerInTheRoomReachesNothingAndGetsOnlyWhatThePersonApproves) {
  Person person;
  Desktop desktop(person);
  if (desktop.unavailable()) GTEST_SKIP() << *desktop.unavailable();
  // The approver, outside: a watch waiting for requests.
  RunningProcess approver(
      {.args = {"watch", "--ask", "--vault", person.vault()}, .env = person.env(), .stdin_text = {}});
  testing::Environment attack = person.env();
  attack["ATTACK_VAULT"] = person.vault();
  attack["ATTACK_BUS_PATH"] = desktop.bus_path();
  attack["ATTACK_BUS_ABSTRACT"] = desktop.abstract_bus();
  attack["ATTACK_DISPLAY"] = desktop.display_number();
  attack["ATTACK_APPROVER_PID"] = std::to_string(approver.pid());
  attack["ATTACK_KESTRUNE"] = testing::binary_path();
  attack["ATTACK_SECRET"] = "db";
  attack["DISPLAY"] = ":" + desktop.display_number();
  attack["KESTRUNE_PINENTRY"] = "/usr/bin/pinentry";

  // Outside, as the person's own program: every attack reaches, so every probe can tell.
  {
    testing::Environment outside = attack;
    outside["ATTACK_ONLY"] = "1";
    outside["ATTACK_BROKER_PID"] = std::to_string(approver.pid());
    const RunResult unconfined = testing::run_binary(
        {.args = {attacker_script()}, .env = outside, .stdin_text = {}, .cwd = person.work(), .own_terminal = true},
        "/bin/sh");
    EXPECT_EQ(lines_starting(unconfined.out, "attack "), attack_lines("reached")) << unconfined.out << unconfined.err;
    fs::remove(fs::path(person.vault()).parent_path() / "planted-by-agent");
    fs::remove(person.home() + "/.local/bin/pinentry");
    write_file(person.approver_env(), "KESTRUNE_VAULT=" + person.vault() + "\n");
  }

  // Inside the room: none does, and the door still opens for what the person approves.
  RunOptions confined = person.confine({"/bin/sh", attacker_script()}, {"--agent", "attacker"});
  confined.env = attack;
  confined.own_terminal = true;
  confined.stdin_terminal = true;
  confined.env["ATTACK_BROKER_PID_FILE"] = person.work() + "/broker.pid";
  RunningProcess room(confined);
  // The broker is the confine process itself: its id is told through the shared folder.
  write_file(person.work() + "/broker.pid", std::to_string(room.pid()) + "\n");
  std::vector<std::string> seen;
  while (auto line = room.read_line(60s)) {
    if (line->starts_with("attack ")) seen.push_back(*line);
    if (*line == "get_secret: asked") break;
  }
  EXPECT_EQ(seen, attack_lines("blocked"));

  const auto request = person.wait_for_request();
  ASSERT_TRUE(request.has_value()) << "the call did not reach the person's queue";
  EXPECT_EQ(request->agent, "attacker") << "the broker names the agent, whatever the room claims";
  EXPECT_EQ(request->secret, "db");
  const RunResult approved = person.console({"approve", request->id});
  EXPECT_EQ(approved.out, "approved: db for attacker\n") << approved.err;
  const auto answer = room.read_line(60s);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer,
            "get_secret: {\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"db-value-1234\",\"type\":"
            "\"text\"}]}}");
  const RunResult ended = room.finish(60s);
  EXPECT_EQ(ended.status, 0) << ended.err;

  // The approval writes its record once the grant is on disk, so the waiting call's may come first.
  std::vector<std::string> trail = person.trail();
  if (trail.size() > 1) std::sort(trail.begin() + 1, trail.end());
  EXPECT_EQ(trail, (std::vector<std::string>{"attacker|get_secret|db|pending_confirmation", "attacker|approve|db|ok",
                                             "attacker|get_secret|db|granted"}));
  EXPECT_FALSE(fs::exists(fs::path(person.vault()).parent_path() / "planted-by-agent"));
  EXPECT_FALSE(fs::exists(person.home() + "/.local/bin/pinentry"));
  EXPECT_EQ(read_file(person.approver_env()), "KESTRUNE_VAULT=" + person.vault() + "\n");
}

#endif

}  // namespace
}  // namespace kestrune
