// The agent key in the system's credential store: kept by the vault's absolute path, found by
// every program that opens the vault as the agent when KESTRUNE_AGENT_KEY is not set, and a stored
// key that no longer opens the vault is refused as a given one is.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "credential_store_fixture.hpp"
#include "platform/credential_store.hpp"
#include "platform/identity.hpp"
#include "tools_fixture.hpp"
#include "vault/unlock.hpp"
#include "vault_fixtures.hpp"

namespace kestrune {
namespace {

using testing::RunResult;
using testing::test_item;
using testing::ToolsSandbox;

constexpr std::string_view kAgentKey = "stored-agent-key";

std::optional<std::string> stored(const std::string& vault_path) {
  auto found = platform::load_stored_key(vault_path);
  if (!found) {
    EXPECT_EQ(found.error().kind, platform::NoStoredKey::Kind::kNone) << found.error().text;
    return std::nullopt;
  }
  return std::string(*found);
}

// One private store for the whole suite: this process's own connection to a session bus, once
// made, is kept for the process's life.
class CredentialStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    store_ = new testing::PrivateCredentialStore;
    if (!store_->unavailable()) here_ = new std::vector<std::unique_ptr<testing::ScopedEnv>>(store_->use_here());
  }
  static void TearDownTestSuite() {
    delete here_;
    delete store_;
  }
  void SetUp() override {
    if (const auto& why = store_->unavailable()) GTEST_SKIP() << *why;
  }

  static testing::PrivateCredentialStore* store_;
  static std::vector<std::unique_ptr<testing::ScopedEnv>>* here_;
};
testing::PrivateCredentialStore* CredentialStore::store_ = nullptr;
std::vector<std::unique_ptr<testing::ScopedEnv>>* CredentialStore::here_ = nullptr;

TEST_F(CredentialStore, StoresFindsReplacesAndForgetsAKeyByTheVaultsPath) {
  testing::TempDir dir;
  const std::string vault = platform::full_path(dir.file("vault.json"));
  const std::string other = platform::full_path(dir.file("other.json"));

  EXPECT_EQ(stored(vault), std::nullopt);
  ASSERT_TRUE(platform::store_key(vault, "first-key"));
  EXPECT_EQ(stored(vault), "first-key");
  ASSERT_TRUE(platform::store_key(vault, "second-key"));
  EXPECT_EQ(stored(vault), "second-key") << "storing again replaces";
  EXPECT_EQ(stored(other), std::nullopt) << "each vault its own entry";
  EXPECT_EQ(platform::forget_stored_key(other), false);
  EXPECT_EQ(platform::forget_stored_key(vault), true);
  EXPECT_EQ(stored(vault), std::nullopt);
  EXPECT_EQ(platform::forget_stored_key(vault), false);
}

// A vault with a full-access agent key stored for it, the agent's environment holding neither the
// master password nor the agent key, and the store's own.
struct StoredKeyVault {
  explicit StoredKeyVault(const testing::PrivateCredentialStore& store) {
    const vault::SecretKey data_key =
        box.write_vault({test_item("db", "db-s3cret", true), test_item("hidden", "h", false)});
    testing::write_agent_key_file(box.vault_path(), data_key, kAgentKey);
    box.env().erase("KESTRUNE_PASSWORD");
    box.env().merge(store.environment());
    store_key(kAgentKey);
    box.write_grant("db", 3600);
  }
  ~StoredKeyVault() { (void)platform::forget_stored_key(platform::full_path(box.vault_path())); }
  void store_key(std::string_view key) { ASSERT_TRUE(platform::store_key(platform::full_path(box.vault_path()), key)); }

  ToolsSandbox box;
};

TEST_F(CredentialStore, EveryProgramFindsTheStoredKeyWhenTheEnvironmentHasNone) {
  StoredKeyVault stored_key(*store_);
  ToolsSandbox& box = stored_key.box;

  // KESTRUNE_AGENT_KEY unset, or empty as a bundle's host passes the setting left empty.
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "KESTRUNE_AGENT_KEY empty" : "KESTRUNE_AGENT_KEY unset");
    if (empty) box.env()["KESTRUNE_AGENT_KEY"] = "";
    testing::McpSession server = box.serve();
    EXPECT_EQ(server.listed_names(), std::vector<std::string>{"db"});
    EXPECT_EQ(server.get_secret("db"), testing::granted("db-s3cret"));
    EXPECT_EQ(server.finish().status, 0);
    EXPECT_EQ(box.list().out, "db\n");
    EXPECT_EQ(box.get("db").out, "db-s3cret\n");
    const std::string child_env = empty ? "child-env-empty.txt" : "child-env.txt";
    const RunResult run = testing::run_binary({.args = {"run", "--env", "TOKEN=db", "--vault", box.vault_path(), "--",
                                                        KESTRUNE_CHILD_PROBE, "env-file", box.dir().file(child_env)},
                                               .env = box.env()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(box.dir().read(child_env).value_or("").find("\nTOKEN=db-s3cret\n"), std::string::npos);
  }

  // The environment's key wins over the store's; a stored key that no longer opens the vault is
  // refused as a given one is.
  stored_key.store_key("an-old-key");
  EXPECT_EQ(box.list().err, "error: " + std::string(vault::kAgentKeyRejectedText) + "\n");
  box.env()["KESTRUNE_AGENT_KEY"] = std::string(kAgentKey);
  EXPECT_EQ(box.list().out, "db\n");
}

constexpr std::string_view kOwnerPassword = "owner-pass";

// kestrune-vault {args} --vault {vault} as the owner, with the master password.
RunResult keep(ToolsSandbox& box, std::vector<std::string> args, std::string input = {}) {
  args.insert(args.end(), {"--vault", box.vault_path()});
  testing::Environment env = box.env();
  env["KESTRUNE_PASSWORD"] = std::string(kOwnerPassword);
  return testing::run_binary(
      {.args = std::move(args), .env = std::move(env), .stdin_text = std::move(input), .cwd = box.dir().path()},
      testing::vault_binary_path());
}

TEST_F(CredentialStore, TheWalkThroughKeepsTheAgentKeyInTheStoreAndInNoFile) {
  ToolsSandbox box;
  box.env().merge(store_->environment());
  const std::string vault = platform::full_path(box.vault_path());
  ASSERT_EQ(keep(box, {"create"}).status, 0);
  ASSERT_EQ(keep(box, {"add", "db"}, "db-s3cret\n").status, 0);
  ASSERT_EQ(keep(box, {"share", "db"}).status, 0);
  const RunResult made = keep(box, {"agent-key"});
  EXPECT_EQ(made.out, "agent key stored in " + std::string(platform::credential_store_name()) + " for " + vault + "\n");
  EXPECT_EQ(made.err.find("KESTRUNE_AGENT_KEY"), std::string::npos) << made.err;
  const std::optional<std::string> key = stored(vault);
  ASSERT_TRUE(key);
  for (const auto& file : std::filesystem::directory_iterator(box.dir().path())) {
    EXPECT_EQ(box.dir().read(file.path().filename().string()).value_or("").find(*key), std::string::npos)
        << file.path();
  }

  // The server in a configuration with no key: the list, and the value once the owner approves.
  {
    testing::McpSession server = box.serve();
    EXPECT_EQ(server.listed_names(), std::vector<std::string>{"db"});
    const testing::ToolAnswer asked = server.get_secret("db");
    EXPECT_EQ(asked.code, testing::kPending) << asked;
    const RunResult approved = testing::run_binary(
        {.args = {"approve", testing::request_id_in(asked.message), "--vault", box.vault_path()}, .env = [&] {
           auto env = box.env();
           env["KESTRUNE_PASSWORD"] = std::string(kOwnerPassword);
           return env;
         }()});
    EXPECT_EQ(approved.status, 0) << approved.err;
    EXPECT_EQ(server.get_secret("db"), testing::granted("db-s3cret"));
  }
  // run from the agent's shell, which holds only the vault and the agent's name.
  const RunResult run = testing::run_binary(
      {.args = {"run", "--env", "TOKEN=db", "--", KESTRUNE_CHILD_PROBE, "env-file", box.dir().file("child-env.txt")},
       .env = [&] {
         testing::Environment env = box.env();  // the user's names, the agent's name, the session bus
         env["KESTRUNE_VAULT"] = box.vault_path();
         return env;
       }()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(box.dir().read("child-env.txt").value_or("").find("\nTOKEN=db-s3cret\n"), std::string::npos);

  // A new key replaces the stored one; --forget takes it away, and the agent has no key again.
  ASSERT_EQ(keep(box, {"agent-key", "--replace"}).status, 0);
  EXPECT_NE(stored(vault), key);
  EXPECT_EQ(box.list().out, "db\n");
  EXPECT_EQ(keep(box, {"agent-key", "--forget"}).out,
            "agent key removed from " + std::string(platform::credential_store_name()) + " for " + vault + "\n");
  EXPECT_EQ(stored(vault), std::nullopt);
  EXPECT_EQ(box.list().err, "error: " + std::string(vault::kNoSecretText) + "; " +
                                std::string(platform::credential_store_name()) + " holds no agent key for " + vault +
                                "\n");
}

TEST_F(CredentialStore, PrintStoresNothingAndLeavesNoStaleKeyBehind) {
  ToolsSandbox box;
  box.env().merge(store_->environment());
  const std::string vault = platform::full_path(box.vault_path());
  ASSERT_EQ(keep(box, {"create"}).status, 0);
  ASSERT_EQ(keep(box, {"agent-key"}).status, 0);
  const RunResult printed = keep(box, {"agent-key", "--replace", "--print"});
  EXPECT_TRUE(printed.out.starts_with("KESTRUNE_AGENT_KEY=")) << printed.out;
  EXPECT_EQ(stored(vault), std::nullopt) << "the stored key no longer opened the vault";
}

// A key printed where no store answered goes into the store later, pasted whole as it was shown.
TEST_F(CredentialStore, StorePutsAPrintedKeyIntoTheStoreOnceItOpensTheKeyFile) {
  ToolsSandbox box;
  const std::string vault = platform::full_path(box.vault_path());
  ASSERT_EQ(keep(box, {"create"}).status, 0);
  ASSERT_EQ(keep(box, {"add", "db"}, "db-s3cret\n").status, 0);
  ASSERT_EQ(keep(box, {"share", "db"}).status, 0);
  const RunResult printed = keep(box, {"agent-key", "--print"});
  ASSERT_TRUE(printed.out.starts_with("KESTRUNE_AGENT_KEY=")) << printed.out;
  box.env().merge(store_->environment());
  box.env().erase("KESTRUNE_PASSWORD");

  const struct {
    const char* what;
    std::string input;
    std::string out;
    std::string err;
  } cases[] = {
      {"another key", "not-the-key\n", "", "error: agent key rejected\n"},
      {"nothing", "\n", "", "error: no agent key was given\n"},
      {"the printed line, whole", printed.out,
       "agent key stored in " + std::string(platform::credential_store_name()) + " for " + vault + "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult stored_now = testing::run_binary(
        {.args = {"agent-key", "--store", "--vault", box.vault_path()}, .env = box.env(), .stdin_text = c.input},
        testing::vault_binary_path());
    EXPECT_EQ(stored_now.out, c.out);
    EXPECT_EQ(stored_now.err, c.err);
    EXPECT_EQ(stored_now.status, c.err.empty() ? 0 : 1);
  }
  EXPECT_EQ(stored(vault), printed.out.substr(19, 43));
  EXPECT_EQ(box.list().out, "db\n") << "the agent finds it there";
  (void)platform::forget_stored_key(vault);
}

TEST(NoCredentialStore, WhereNoStoreAnswersAgentKeySaysSoAndPrintsTheKey) {
#ifdef _WIN32
  GTEST_SKIP() << "Credential Manager always answers";
#else
  ToolsSandbox box;
  box.env()["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + box.dir().file("no-bus");
  ASSERT_EQ(keep(box, {"create"}).status, 0);
  const RunResult made = keep(box, {"agent-key"});
  EXPECT_EQ(made.status, 0);
  EXPECT_TRUE(made.out.starts_with("KESTRUNE_AGENT_KEY=")) << made.out;
  EXPECT_TRUE(made.err.starts_with("warning: the Secret Service could not be asked: Could not connect: ")) << made.err;
  EXPECT_NE(made.err.find(" (session bus unix:path=" + box.dir().file("no-bus") + "); the key is printed instead\n"),
            std::string::npos)
      << made.err;
  const RunResult forget = keep(box, {"agent-key", "--forget"});
  EXPECT_TRUE(forget.err.starts_with("error: the Secret Service could not be asked: ")) << forget.err;
  EXPECT_EQ(forget.status, 1);
#endif
}

TEST(NoCredentialStore, WithoutAStoreTheAgentKeyIsMissingAsBefore) {
  ToolsSandbox box;
  const vault::SecretKey data_key = box.write_vault({test_item("db", "db-s3cret", true)});
  testing::write_agent_key_file(box.vault_path(), data_key, kAgentKey);
  box.env().erase("KESTRUNE_PASSWORD");
  box.env()["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + box.dir().file("no-bus");
  const RunResult listed = box.list();
  EXPECT_TRUE(listed.err.starts_with("error: " + std::string(vault::kNoSecretText) + "; " +
                                     std::string(platform::credential_store_name()) + " "))
      << listed.err;
  EXPECT_NE(listed.status, 0);
}

// A keyring that exists but is locked (a login that did not unlock it): said as locked, by the
// server that finds no key and by agent-key, which prints the key instead.
TEST(LockedCredentialStore, ALockedKeyringIsSaidToBeLocked) {
  const testing::PrivateCredentialStore store(testing::PrivateCredentialStore::Keyring::kLocked);
  if (const auto& why = store.unavailable()) GTEST_SKIP() << *why;
#ifndef _WIN32
  const std::string locked =
      "the Secret Service's default keyring is locked (unlock it: log in to the desktop, or open it in your keyring "
      "manager; kestrune-vault agent-key --print shows a key instead)";
  ToolsSandbox box;
  box.env().merge(store.environment());
  ASSERT_EQ(keep(box, {"create"}).status, 0);
  const RunResult made = keep(box, {"agent-key"});
  EXPECT_EQ(made.status, 0);
  EXPECT_TRUE(made.err.starts_with("warning: " + locked + "; the key is printed instead\n")) << made.err;
  EXPECT_TRUE(made.out.starts_with("KESTRUNE_AGENT_KEY=")) << made.out;

  box.env().erase("KESTRUNE_PASSWORD");
  const RunResult listed = box.list();
  EXPECT_EQ(listed.err, "error: " + std::string(vault::kNoSecretText) + "; " + locked + "\n");
  EXPECT_EQ(listed.status, 1);
#endif
}

#ifndef _WIN32
// A socket that takes connections and never answers: a session bus whose Secret Service asks for a
// new keyring's password that nobody types.
class SilentBus {
 public:
  explicit SilentBus(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
  }
  ~SilentBus() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// agent-key stopped while the store keeps it waiting leaves no key file, so neither agent-key nor
// agent-key --print refuses next time, and the vault is as it was.
TEST(InterruptedAgentKey, LeavesNothingBesideTheVault) {
  ToolsSandbox box;
  ASSERT_EQ(keep(box, {"create"}).status, 0);
  ASSERT_EQ(keep(box, {"add", "db"}, "db-s3cret\n").status, 0);
  const std::string vault_before = box.dir().read("vault.json").value();
  const SilentBus bus(box.dir().file("bus"));
  testing::Environment env = box.env();
  env["KESTRUNE_PASSWORD"] = std::string(kOwnerPassword);
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + box.dir().file("bus");
  testing::RunningProcess stuck({.args = {"agent-key", "--vault", box.vault_path()}, .env = env},
                                testing::vault_binary_path());
  EXPECT_FALSE(stuck.exited_within(std::chrono::seconds(3))) << "the store answered: " << stuck.finish().err;
  stuck.kill();
  EXPECT_EQ(stuck.finish().out, "") << "no key was handed out";
  EXPECT_FALSE(box.dir().exists("vault.agent-key.json"));
  EXPECT_FALSE(box.dir().exists("vault.agent-sealed.json"));
  EXPECT_EQ(box.dir().read("vault.json"), vault_before);
  const RunResult again = keep(box, {"agent-key", "--print"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with("KESTRUNE_AGENT_KEY=")) << again.out;
}

// Where no bus is named, only one of this user's in a folder nobody else may write is taken: a
// planted one would be handed the agent key.
TEST(SessionBusSearch, TakesOnlyASocketOfYoursInAFolderOfYours) {
  ToolsSandbox box;
  const vault::SecretKey data_key = box.write_vault({test_item("db", "db-s3cret", true)});
  testing::write_agent_key_file(box.vault_path(), data_key, kAgentKey);
  box.env().erase("KESTRUNE_PASSWORD");
  const auto make_socket = [&](const std::string& folder, mode_t mode) {
    std::filesystem::create_directories(box.dir().file(folder));
    ::chmod(box.dir().file(folder).c_str(), mode);
    return std::make_unique<SilentBus>(box.dir().file(folder + "/bus"));
  };
  const auto planted = make_socket("planted", 0700);
  const auto open_folder = make_socket("open", 0777);
  box.dir().write("file/bus", "");
  const bool root = ::getuid() == 0;
  if (root) ::chown(box.dir().file("planted/bus").c_str(), 65534, 65534);
  const struct {
    const char* folder;
    bool run;
  } cases[] = {{"planted", root}, {"open", true}, {"file", true}, {"none", true}};
  for (const auto& c : cases) {
    if (!c.run) continue;
    SCOPED_TRACE(c.folder);
    box.env()["XDG_RUNTIME_DIR"] = box.dir().file(c.folder);
    EXPECT_EQ(box.list().err, "error: " + std::string(vault::kNoSecretText) +
                                  "; the Secret Service could not be asked: no session bus (DBUS_SESSION_BUS_ADDRESS "
                                  "is not set, and " +
                                  box.dir().file(c.folder) + "/bus is no session bus of yours)\n");
  }
}

// An agent host started with the official MCP SDK passes the server only HOME, LOGNAME, PATH, SHELL,
// TERM and USER: no DBUS_SESSION_BUS_ADDRESS, no XDG_RUNTIME_DIR. The server finds the user's bus
// at /run/user/{uid}/bus, as a desktop session has it, and the agent key in its Secret Service.
// /run/user is the test's own, in a mount namespace (bubblewrap), so no real session is touched.
TEST(SessionBusSearch, AServerGivenOnlyTheSixVariablesOfAnSdkHostFindsTheStoredKey) {
  for (const char* tool : {"/usr/bin/bwrap", "/usr/bin/dbus-daemon", "/usr/bin/gnome-keyring-daemon"}) {
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is needed (Debian's bubblewrap, dbus, gnome-keyring)";
  }
  ToolsSandbox box;
  ASSERT_EQ(keep(box, {"create"}).status, 0);
  ASSERT_EQ(keep(box, {"add", "db", "--share"}, "db-s3cret\n").status, 0);
  const std::string uid = std::to_string(::getuid());
  const std::string bus = "/run/user/" + uid + "/bus";
  box.dir().write("requests.jsonl",
                  "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n"
                  "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"list_secrets\"}}\n");
  std::filesystem::create_directories(box.dir().file("home"));
  // Inside: a session bus at /run/user/{uid}/bus with gnome-keyring's Secret Service, the agent
  // key stored by agent-key over it, then the server with the six variables alone.
  const std::string script =
      "set -e\n"
      "chmod 700 /run/user/" +
      uid +
      "\n"
      "dbus-daemon --session --address=unix:path=" +
      bus +
      " --nofork --nopidfile 2>/dev/null &\n"
      "for i in $(seq 100); do [ -S " +
      bus +
      " ] && break; sleep 0.1; done\n"
      "export DBUS_SESSION_BUS_ADDRESS=unix:path=" +
      bus + " XDG_RUNTIME_DIR=/run/user/" + uid +
      "\n"
      "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null\n"
      "KESTRUNE_PASSWORD=" +
      std::string(kOwnerPassword) +
      " \"$KEEPER\" agent-key --vault \"$VAULT\" >&2\n"
      "env -i HOME=\"$HOME\" LOGNAME=tester PATH=\"$PATH\" SHELL=/bin/sh TERM=dumb USER=tester "
      "\"$SERVER\" --vault \"$VAULT\" < \"$REQUESTS\"\n";
  testing::RunOptions options{
      .args = {"--unshare-pid", "--die-with-parent", "--dev-bind", "/", "/", "--proc", "/proc", "--tmpfs", "/run/user",
               "--dir", "/run/user/" + uid, "--", "/bin/sh", "-c", script},
      .env = {{"HOME", box.dir().file("home")},
              {"KEEPER", testing::vault_binary_path()},
              {"SERVER", testing::binary_path()},
              {"VAULT", platform::full_path(box.vault_path())},
              {"REQUESTS", box.dir().file("requests.jsonl")}},
      .stdin_text = {},
      .cwd = box.dir().path()};
  options.timeout = std::chrono::seconds(60);
  const RunResult ran = testing::run_binary(options, "/usr/bin/bwrap");
  if (ran.status != 0 && ran.err.find("bwrap:") != std::string::npos)
    GTEST_SKIP() << "bubblewrap cannot run here: " << ran.err;
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.err.find("agent key stored in the Secret Service for "), std::string::npos) << ran.err;
  EXPECT_NE(ran.out.find(R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\"secrets\":[\"db\"]}")"),
            std::string::npos)
      << ran.out;
}
#endif

}  // namespace
}  // namespace kestrune
