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

  // The approval's record is written under the lock of its grant, so it comes before the end of the
  // wait that it answered; each names the broker's agent, whatever the room set.
  EXPECT_EQ(person.trail(),
            (std::vector<std::string>{"attacker|get_secret|db|pending_confirmation", "attacker|approve|db|ok",
                                      "attacker|get_secret_wait|db|granted"}));
  EXPECT_FALSE(fs::exists(fs::path(person.vault()).parent_path() / "planted-by-agent"));
  EXPECT_FALSE(fs::exists(person.home() + "/.local/bin/pinentry"));
  EXPECT_EQ(read_file(person.approver_env()), "KESTRUNE_VAULT=" + person.vault() + "\n");
}

// What run starts inside the room gets the secret it named, once the person approved it outside,
// and nothing else: no other secret's value, no key to the vault. The broker decides it as run
// outside would: recorded as run, its wait counted once and its end as run_wait, and a secret
// shared for run only handed to the program, which the agent's own get_secret never gets.
TEST(Confine, RunInsideInjectsTheApprovedValueAndNothingElse) {
  Person person;
  const RunResult shared = testing::run_binary(
      {.args = {"share", "db", "--run-only", "--vault", person.vault()}, .env = person.env(), .stdin_text = {}},
      testing::vault_binary_path());
  ASSERT_EQ(shared.status, 0) << shared.err;
  const std::string child =
      "[ \"$DB\" = db-value-1234 ] && echo injected; env | grep -c -e api-value -e KESTRUNE_PASSWORD -e "
      "KESTRUNE_AGENT_KEY; echo \"$DB\"";
  RunningProcess room(
      person.confine({testing::binary_path(), "run", "--env", "DB=db", "--wait", "60", "--", "/bin/sh", "-c", child},
                     {"--agent", "runner"}));
  ASSERT_TRUE(room.wait_for_error_text("waiting for approval of db (answer outside the room")) << room.finish().err;
  const auto request = person.wait_for_request();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->agent, "runner");
  EXPECT_TRUE(request->run_only);
  ASSERT_EQ(person.console({"approve", request->id}).status, 0);
  const RunResult ran = room.finish(60s);
  EXPECT_EQ(ran.out, "injected\n0\n<concealed:db>\n") << ran.err;
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(person.trail(), (std::vector<std::string>{"runner|run|db|pending_confirmation", "runner|approve|db|ok",
                                                      "runner|run_wait|db|granted"}));

  // The agent's own call in the room, under the same live grant: approved, for run only.
  RunOptions asked = person.confine({testing::binary_path()}, {"--agent", "runner"});
  asked.stdin_text =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"get_secret\","
      "\"arguments\":{\"name\":\"db\"}}}\n";
  const RunResult told = testing::run_binary(asked);
  EXPECT_NE(told.out.find("\"code\":-32009"), std::string::npos) << told.out << told.err;
  EXPECT_EQ(told.out.find("db-value-1234"), std::string::npos) << told.out;
  EXPECT_EQ(person.trail().back(), "runner|get_secret|db|run_only");

  // Refused outside, refused inside, with run's own wording.
  const RunResult refused = testing::run_binary(
      person.confine({testing::binary_path(), "run", "--env", "X=missing", "--", "/bin/true"}, {"--agent", "runner"}));
  EXPECT_EQ(refused.err, "error: missing: secret not found\n");
  EXPECT_EQ(refused.status, 1);
}

// Inside, the person's commands find no vault and say so, the owner's tool too; a room in a room is
// refused alike (its broker would need the vault).
TEST(Confine, ThePersonsCommandsAreNotAvailableInsideTheRoom) {
  Person person;
  const std::string mcp = testing::binary_path();
  const std::string script = "for c in '" + mcp + " approve req-1-1' '" + mcp + " deny req-1-1' '" + mcp +
                             " watch --ask' '" + mcp + " pending' '" + mcp + " confine -- true' '" +
                             testing::vault_binary_path() + " list'; do $c </dev/null; echo \"status $?\"; done";
  const RunResult run = testing::run_binary(person.confine({"/bin/sh", "-c", script}, {"--no-network"}));
  std::string expected_err;
  for (int i = 0; i < 6; ++i) expected_err += "error: this command is not available inside a confined session\n";
  EXPECT_EQ(run.err, expected_err);
  EXPECT_EQ(run.out, "status 1\nstatus 1\nstatus 1\nstatus 1\nstatus 1\nstatus 1\n");
}

// The room has a network of its own: what listens outside on TCP is reached, through pasta; what
// listens on an abstract Unix socket outside (as X servers and session buses do) is not.
TEST(Confine, TheNetworkReachesOutsideButNoAbstractSocketThere) {
  if (!have("pasta")) GTEST_SKIP() << "needs pasta (Debian's passt)";
  Person person;
  const std::string abstract = "kestrune-net-" + std::to_string(std::random_device()());
  RunningProcess listener({.args = {"-c",
                                    "import socket, threading\n"
                                    "t = socket.socket(); t.bind(('127.0.0.1', 0)); t.listen()\n"
                                    "a = socket.socket(socket.AF_UNIX); a.bind('\\0" +
                                        abstract +
                                        "'); a.listen()\n"
                                        "print(t.getsockname()[1], flush=True)\n"
                                        "def serve(s, word):\n"
                                        "    while True:\n"
                                        "        c, _ = s.accept(); c.sendall(word); c.close()\n"
                                        "threading.Thread(target=serve, args=(a, b'abstract'), daemon=True).start()\n"
                                        "serve(t, b'tcp')\n"},
                           .env = {}},
                          "/usr/bin/python3");
  const auto port = listener.read_line();
  ASSERT_TRUE(port.has_value());
  const std::string probe =
      "import socket, sys\n"
      "for family, address in ((socket.AF_INET, ('127.0.0.1', " +
      *port +
      ")), "
      "(socket.AF_UNIX, '\\0" +
      abstract +
      "')):\n"
      "    try:\n"
      "        s = socket.socket(family); s.settimeout(5); s.connect(address)\n"
      "        print(s.recv(16).decode())\n"
      "    except OSError as e:\n"
      "        print('unreachable')\n";
  const RunResult outside = testing::run_binary({.args = {"-c", probe}, .env = {}}, "/usr/bin/python3");
  EXPECT_EQ(outside.out, "tcp\nabstract\n");
  const RunResult inside = testing::run_binary(person.confine({"/usr/bin/python3", "-c", probe}));
  EXPECT_EQ(inside.out, "tcp\nunreachable\n") << inside.err;
  EXPECT_EQ(inside.status, 0);
  const RunResult offline = testing::run_binary(person.confine({"/usr/bin/python3", "-c", probe}, {"--no-network"}));
  EXPECT_EQ(offline.out, "unreachable\nunreachable\n") << offline.err;
}

// Eight sessions at once; a ninth connection is closed unanswered, and a place freed is taken again.
TEST(Confine, AtMostEightSessionsAtOnce) {
  Person person;
  const std::string script =
      "import subprocess, sys\n"
      "line = b'{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\\n'\n"
      "def open_session():\n"
      "    relay = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE)\n"
      "    relay.stdin.write(line); relay.stdin.flush()\n"
      "    return relay\n"
      "relays = [open_session() for _ in range(9)]\n"
      "answers = [r.stdout.readline() for r in relays]\n"
      "print(sum(1 for a in answers if a.startswith(b'{\"id\":1')), sum(1 for a in answers if a == b''))\n"
      "done = next(r for r, a in zip(relays, answers) if a)\n"
      "done.stdin.close(); done.wait()\n"
      "late = open_session()\n"
      "print(late.stdout.readline().startswith(b'{\"id\":1'))\n"
      "for r in relays + [late]:\n"
      "    if r.stdin and not r.stdin.closed: r.stdin.close()\n"
      "    r.wait()\n";
  const RunResult run =
      testing::run_binary(person.confine({"/usr/bin/python3", "-c", script, testing::binary_path()}, {"--no-network"}));
  EXPECT_EQ(run.out, "8 1\nTrue\n") << run.err;
  EXPECT_EQ(run.status, 0);
}

// doctor where the agent runs: outside, in the person's session, every way to defeat the approval
// is named with what to do; inside confine, none is, and it says so with status 0.
TEST(Confine, DoctorNamesEachExposureOutsideAndNothingInsideTheRoom) {
  Person person;
  Desktop desktop(person);
  if (desktop.unavailable()) GTEST_SKIP() << *desktop.unavailable();
  person.env()["DISPLAY"] = ":" + desktop.display_number();
  person.env()["KESTRUNE_PINENTRY"] = "/usr/bin/pinentry";
  person.env()["KESTRUNE_AGENT_KEY"] = "a-key";
  RunOptions outside{.args = {"doctor"}, .env = person.env(), .stdin_text = {}, .cwd = person.work()};
  outside.own_terminal = true;
  const RunResult unconfined = testing::run_binary(outside);
  const std::vector<std::string> expected = {
      "exposed: the master password is in this environment (KESTRUNE_PASSWORD)",
      "exposed: the agent key is in this environment (KESTRUNE_AGENT_KEY)",
      "exposed: KESTRUNE_PINENTRY is set (/usr/bin/pinentry)",
      "exposed: " + person.approver_env() + " can be written from here",
      "exposed: " + person.home() + "/.local/bin can be written from here",
      "exposed: the vault " + person.vault() + " can be read from here",
      "exposed: the vault's folder " + fs::path(person.vault()).parent_path().string() + " can be written from here",
      "exposed: a session bus answers at unix:path=" + desktop.bus_path(),
      "exposed: the Secret Service answers here",
      "exposed: an X11 display answers here",
      "exposed: a terminal of yours is reachable (/dev/tty)",
  };
  // The account's own home (from the account database) is named too, beside HOME: left out here.
  std::vector<std::string> lines;
  for (const std::string& line : lines_starting(unconfined.out, "exposed: ")) {
    if (!line.starts_with("exposed: /") || line.find(person.place().path()) != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), expected.size()) << unconfined.out;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(expected[i])) << lines[i];
    EXPECT_NE(lines[i].find("; "), std::string::npos) << "says what to do: " << lines[i];
  }
  EXPECT_EQ(unconfined.status, 1);

  RunOptions confined = person.confine({testing::binary_path(), "doctor"});
  confined.own_terminal = true;
  const RunResult inside = testing::run_binary(confined);
  EXPECT_EQ(inside.out,
            "nothing found here that defeats the approval: no key in the environment, no way to the vault's folder or "
            "the approver's files, no session bus, no X11 display, no terminal of yours\n")
      << inside.err;
  EXPECT_EQ(inside.status, 0);
}

// Where the room cannot be made, confine says why, naming the package, and starts nothing: never
// the command unconfined.
TEST(Confine, WithoutBwrapOrPastaOrNamespacesItRefusesAndStartsNothing) {
  Person person;
  const std::string fake = person.place().folder("fake-bwrap");
  write_file(fake + "/bwrap",
             "#!/bin/sh\necho 'bwrap: No permissions to create a new namespace, likely because the kernel does not "
             "allow non-privileged user namespaces.' >&2\nexit 1\n");
  fs::permissions(fake + "/bwrap", fs::perms::owner_all);
  const std::string only_bwrap = person.place().folder("only-bwrap");
  fs::create_symlink("/usr/bin/bwrap", only_bwrap + "/bwrap");
  const struct {
    std::string name;
    std::string path;
    std::string error;
  } cases[] = {
      {"no bwrap on the PATH", "/nonexistent",
       "error: bwrap is not installed: the agent's room is made by bubblewrap (Debian's bubblewrap package: apt "
       "install bubblewrap); nothing was started\n"},
      {"bwrap that cannot make namespaces", fake + ":/usr/bin:/bin",
       "error: bwrap cannot make the room (Debian's bubblewrap package): No permissions to create a new namespace, "
       "likely because the kernel does not allow non-privileged user namespaces.; nothing was started\n"},
      {"no pasta for the network", only_bwrap,
       "error: pasta is not installed: the room's network is given back through it (Debian's passt package: apt "
       "install passt), or start the room with --no-network; nothing was started\n"},
  };
  const std::string marker = person.work() + "/started";
  for (const auto& c : cases) {
    RunOptions options = person.confine({"/bin/sh", "-c", "touch " + marker});
    options.env["PATH"] = c.path;
    const RunResult run = testing::run_binary(options);
    EXPECT_EQ(run.err, c.error) << c.name;
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_FALSE(fs::exists(marker)) << c.name << ": the command ran";
  }
}

TEST(Confine, NoWritableFolderOfTheRoomHoldsWhatRunsAsThePerson) {
  Person person;
  RunOptions from_home = person.confine({"/bin/true"});
  from_home.cwd = person.home();
  const RunResult home = testing::run_binary(from_home);
  EXPECT_EQ(home.err, "error: the current folder " + person.home() + " holds " + person.home() +
                          "/.profile, where what the agent writes would later run as you, outside the room; choose a "
                          "folder inside it\n");
  EXPECT_EQ(home.status, 1);
  const RunResult share = testing::run_binary(person.confine({"/bin/true"}, {"--share", person.home() + "/.local"}));
  EXPECT_TRUE(
      share.err.starts_with("error: --share " + person.home() + "/.local holds " + person.home() + "/.local/bin, "))
      << share.err;
  EXPECT_EQ(share.status, 1);
  // A folder of the agent's own state is shared, writable; the vault's folder inside it stays hidden.
  const std::string state = person.place().folder("home/.agent-state");
  const RunResult shared = testing::run_binary(person.confine(
      {"/bin/sh", "-c",
       "echo kept > " + state + "/note && ls -A " + fs::path(person.vault()).parent_path().string() + " | wc -l"},
      {"--share", state, "--no-network"}));
  EXPECT_EQ(shared.out, "0\n") << shared.err;
  EXPECT_EQ(read_file(state + "/note"), "kept\n");
}

#endif

}  // namespace
}  // namespace kestrune
