// Text typed at a Windows console reaches the programs as the same UTF-8 bytes Linux gets. Under
// wine a console is made when standard input is a terminal: its host turns the typed bytes into
// UTF-16 key events, which the Windows build reads with ReadConsoleW. What the Windows build took
// in is then checked with the Linux build, from the files both share.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "run_binary.hpp"
#include "temp_dir.hpp"
#include "under_wine.hpp"

namespace kestrune::testing {
namespace {

// Cyrillic (two bytes in UTF-8), the euro sign (three) and emoji (four, a surrogate pair in UTF-16).
const std::string kPassword = "пароль €😀";
const std::string kTitle = "Ключ 😀";
const std::string kValue = "значение 🔑";

// Enter at a console is "\r"; the console's line editing adds the "\n".
std::string typed_line(const std::string& text) { return text + "\r"; }

class WindowsConsoleInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!windows_build_configured()) GTEST_SKIP() << "no Windows build configured (KESTRUNE_WINDOWS_BUILD_DIR)";
  }

  // A Windows program with a console for standard input, in the test's folder. Wine decodes the
  // typed bytes and the arguments by the Unix locale, so it gets a UTF-8 one, as a user's has.
  RunningProcess start_at_console(const std::string& program, const std::vector<std::string>& args,
                                  Environment env = {}) const {
    RunOptions options;
    options.cwd = dir_.path();
    options.env = std::move(env);
    options.env["LANG"] = "C.UTF-8";
    options.args = args;
    options.args.insert(options.args.end(), {"--vault", "vault.json"});
    options.stdin_terminal = true;
    return start_under_wine(options, {windows_program(program)});
  }

  // Waits until the console host has the terminal: what is typed before is thrown away.
  static void wait_for_console(RunningProcess& process) {
    ASSERT_TRUE(process.wait_for_terminal_taken(std::chrono::seconds(60))) << "no console host took the terminal";
  }

  // A run of the Linux build's kestrune-vault in the same folder, with the password in its variable.
  RunResult linux_vault(std::vector<std::string> args, const std::string& stdin_text = {}) const {
    RunOptions options;
    options.cwd = dir_.path();
    options.env = {{"KESTRUNE_PASSWORD", kPassword}};
    options.args = std::move(args);
    options.args.insert(options.args.end(), {"--vault", "vault.json"});
    options.stdin_text = stdin_text;
    return run_binary(options, vault_binary_path());
  }

  // Types each entry after the program has shown `prompts[i]` on standard error.
  static void answer_prompts(RunningProcess& process, const std::vector<std::pair<std::string, std::string>>& prompts) {
    wait_for_console(process);
    std::string shown;
    for (const auto& [prompt, answer] : prompts) {
      shown += prompt;
      ASSERT_TRUE(process.wait_for_error_text(shown, std::chrono::seconds(60))) << "no prompt " << prompt;
      process.send(typed_line(answer));
    }
  }

  // Waits for the program to end by itself, then collects its run. Closing the terminal first
  // would end the console, and what it had not yet handed over with it. Once the program has
  // ended its output is all in the pipes; only a short wait is given for their end, since the
  // desktop process wine starts for a console inherits standard error and holds it a while.
  static RunResult ended(RunningProcess& process) {
    EXPECT_TRUE(process.exited_within(std::chrono::seconds(60))) << "the program did not end";
    return process.finish(std::chrono::seconds(3));
  }

  TempDir dir_;
};

TEST_F(WindowsConsoleInput, HiddenPromptsTakeTypedPasswordAndValueAsTheirUtf8Bytes) {
  {
    RunningProcess create = start_at_console("kestrune-vault.exe", {"create"});
    answer_prompts(create, {{"new master password: ", kPassword}, {"\r\nnew master password again: ", kPassword}});
    const RunResult result = ended(create);
    EXPECT_EQ(result.out, "created vault.json (no items yet: add one with kestrune-vault add <title>)\n");
    EXPECT_EQ(result.err, "new master password: \r\nnew master password again: \r\n");
    EXPECT_EQ(result.status, 0);
  }
  {
    RunningProcess add = start_at_console("kestrune-vault.exe", {"add", kTitle, "--share"});
    answer_prompts(add, {{"master password: ", kPassword}, {"\r\nvalue: ", kValue}, {"\r\nvalue again: ", kValue}});
    const RunResult result = ended(add);
    EXPECT_EQ(result.out, "added " + kTitle + " (shared with agents)\n");
    EXPECT_EQ(result.err, "master password: \r\nvalue: \r\nvalue again: \r\n");
    EXPECT_EQ(result.status, 0);
  }
  // The Linux build opens the vault with the password's UTF-8 bytes and finds the typed value.
  const RunResult shown = linux_vault({"show", kTitle});
  EXPECT_EQ(shown.out, kValue + "\n");
  EXPECT_EQ(shown.err, "");
  EXPECT_EQ(shown.status, 0);
}

TEST_F(WindowsConsoleInput, ServerReadsRequestLinesTypedAtTheConsoleUntilCtrlZ) {
  ASSERT_EQ(linux_vault({"create"}).status, 0);
  ASSERT_EQ(linux_vault({"add", kTitle, "--share"}, kValue).status, 0);

  RunningProcess server = start_at_console(
      "kestrune-mcp.exe", {}, {{"KESTRUNE_PASSWORD", kPassword}, {"KESTRUNE_AGENT_NAME", "console-agent"}});
  wait_for_console(server);
  server.send(typed_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_secret",)"
                         R"("arguments":{"name":")" +
                         kTitle + R"("}}})"));
  const std::optional<std::string> answer = server.read_line(std::chrono::seconds(60));
  ASSERT_TRUE(answer.has_value());
  std::smatch id;
  ASSERT_TRUE(std::regex_search(*answer, id, std::regex("req-[0-9]+-[0-9]+"))) << *answer;
  EXPECT_EQ(*answer, R"({"error":{"code":-32003,"message":"confirmation required: request )" + id.str() +
                         R"("},"id":1,"jsonrpc":"2.0"})");
  // Ctrl+Z then Enter is the end of input at a Windows console.
  server.send(typed_line("\x1A"));
  const RunResult rest = ended(server);
  EXPECT_EQ(rest.out, "");
  // Started with a console for its input, as a double click starts it: it says once what it is.
  const std::string note = rest.err.substr(0, rest.err.find('\n') + 1);
  EXPECT_EQ(note,
            "kestrune-mcp: this is the MCP server that agent hosts start; it now reads MCP messages on "
            "standard input.\n")
      << rest.err;
  EXPECT_EQ(rest.err.find("kestrune-mcp: this is", 1), std::string::npos) << "said more than once: " << rest.err;
  EXPECT_TRUE(rest.err.ends_with("ends it.\n")) << rest.err;
  EXPECT_EQ(rest.status, 0);

  // The request was queued under the typed name, as its UTF-8 bytes.
  RunOptions pending;
  pending.cwd = dir_.path();
  pending.env = {{"KESTRUNE_PASSWORD", kPassword}};
  pending.args = {"pending", "--vault", "vault.json"};
  const RunResult queued = run_binary(pending);
  EXPECT_NE(queued.out.find(id.str() + " console-agent " + kTitle + " "), std::string::npos) << queued.out;
  EXPECT_EQ(queued.status, 0);
}

// A Unix path as a Windows program names it, on wine's drive Z:.
std::string windows_path(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

// What the Windows build writes to a console reads right there, the Russian texts and a Cyrillic
// title included: it goes out as UTF-16 (WriteConsoleW), which the console shows as it is, not as
// UTF-8 bytes read in the console's code page. Wine's console shows the terminal the text as the
// locale's UTF-8 (the screen's own escape sequences around it).
TEST_F(WindowsConsoleInput, TextWrittenToAConsoleReadsRightThere) {
  // Letters of the Basic Multilingual Plane: wine's console draws a surrogate pair as two
  // replacement characters, whatever the program wrote.
  const std::string title = "Ключ €";
  ASSERT_EQ(linux_vault({"create"}).status, 0);
  dir_.write("vault.agent-config.json", R"({"max_leases_per_secret": 1})");
  dir_.write("vault.agent-grants.json",
             R"([{"secret": ")" + title + R"(", "agent": "a", "expires_at": 4000000000, "request_id": "r0"}])");
  dir_.write("vault.agent-pending.json",
             R"([{"id": "req-1-1", "agent": "cl\u0430ude", "secret": ")" + title + R"(", "created_at": 1}])");
  const struct {
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {{"pending"}, "req-1-1 cl\\u0430ude " + title + " 1 1970-01-01T00:00:01Z"},
      {{"approve", "req-1-1"}, "error: лимит аренд на " + title + " достигнут (1/1) — отозвите старые"},
      // A child's output relayed in two pieces, the first ending inside "л".
      {{"run", "--", windows_path(windows_program("tests/kestrune-child-probe.exe")), "out-hex", "d09ad0", "sleep",
        "300", "out-hex", "bbd18ed1870a"},
       "Ключ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunOptions options;
    options.cwd = dir_.path();
    options.env = {{"LANG", "C.UTF-8"}, {"KESTRUNE_PASSWORD", kPassword}};
    options.args = c.args;
    options.args.insert(options.args.end(), {"--vault", "vault.json"});
    options.stdin_terminal = true;
    options.output_terminal = true;
    RunningProcess run = start_under_wine(options, {windows_program("kestrune-mcp.exe")});
    // The console's own escape sequences (the cursor hidden and shown, lines cleared) left out.
    static const std::regex kEscape("\x1b\\[[0-9;?]*[A-Za-z]");
    std::string shown;
    for (int i = 0; i < 600 && shown.find(c.shown) == std::string::npos; ++i) {
      shown = std::regex_replace(run.terminal_text(std::chrono::milliseconds(100)), kEscape, "");
    }
    EXPECT_NE(shown.find(c.shown), std::string::npos)
        << "not shown as it is: " << c.shown << "\nthe console showed: " << shown;
    EXPECT_TRUE(run.exited_within(std::chrono::seconds(60)));
    (void)run.finish(std::chrono::seconds(3));
  }
}

// Started from Explorer, kestrune-vault.exe gets a console window made for it alone, which would
// close with its help: with no arguments it waits for a key there first. Run from a Command Prompt
// (cmd shares its console) it ends at once, as a command does.
TEST_F(WindowsConsoleInput, KeeperWithoutArgumentsKeepsAWindowOfItsOwnOpenUntilAKeyIsPressed) {
  RunOptions options;
  options.cwd = dir_.path();
  options.env["LANG"] = "C.UTF-8";
  options.stdin_terminal = true;
  {
    RunningProcess alone = start_under_wine(options, {windows_program("kestrune-vault.exe")});
    wait_for_console(alone);
    ASSERT_TRUE(alone.wait_for_error_text("Press any key to close this window.", std::chrono::seconds(60)));
    EXPECT_FALSE(alone.exited_within(std::chrono::seconds(2))) << "it closed before a key was pressed";
    alone.send("x");
    const RunResult result = ended(alone);
    EXPECT_NE(result.err.find("\nusage: kestrune-vault"), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.ends_with("\nPress any key to close this window.")) << result.err;
    EXPECT_EQ(result.status, 1);
  }
  {
    // cmd takes the program by its Windows path: the Unix root is drive Z: under wine.
    std::string program = "Z:" + windows_program("kestrune-vault.exe");
    std::replace(program.begin(), program.end(), '/', '\\');
    RunningProcess shared = start_under_wine(options, {"cmd", "/c", program});
    // Nothing to type: it ends by itself, with no key pressed.
    const RunResult result = ended(shared);
    EXPECT_TRUE(result.err.find("usage: kestrune-vault") != std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Press any key"), std::string::npos) << "a shared console waited for a key";
  }
}

}  // namespace
}  // namespace kestrune::testing
