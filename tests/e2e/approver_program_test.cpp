// kestrune-approver.exe as a person starts it, where no one sits at a display (wine in CI): what
// it prints where it has a standard output, its start at login in the account's Run key and gone
// again, a vault that names nothing refused (never a silent watch of nothing), and a second
// approver of a vault told which process holds it. Its icon, menu and dialogs are clicked under
// wine on a virtual display (tests/desktop/windows_dialogs_test.sh). Windows only: on Linux the
// approver is `watch --dialog` (dialog_test.cpp).
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kestrune_version.hpp"
#include "platform/windows/windows_text.hpp"
#include "policy/pending.hpp"
#include "run_binary.hpp"
#include "tools_fixture.hpp"
#include "vault_fixtures.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::RunningProcess;
using testing::RunOptions;
using testing::RunResult;

const std::string kApprover = KESTRUNE_APPROVER_BINARY;

RunResult approver(const std::vector<std::string>& args, testing::Environment env = {}) {
  return testing::run_binary(RunOptions{.args = args, .env = std::move(env), .stdin_text = {}, .cwd = {}}, kApprover);
}

// The account's start at login for the approver, read from the registry as Windows reads it.
std::optional<std::string> run_key_value() {
  wchar_t value[4096] = {};
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"kestrune-approver",
                     RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return platform::windows::lossy_narrow(value);
}

// `path` as a Windows program spells it: the tests' own paths may be Unix paths under wine.
std::string windows_path(std::string path) {
  if (path.starts_with('/')) path = "Z:" + path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

TEST(ApproverProgram, PrintsItsVersionAndUsageWhereItHasAStandardOutput) {
  const RunResult version = approver({"--version"});
  EXPECT_EQ(version.out, "kestrune-approver " + std::string(kVersion) + "\n");
  EXPECT_EQ(version.status, 0);
  const RunResult help = approver({"--help"});
  EXPECT_TRUE(help.out.starts_with("usage: kestrune-approver [--vault <path>] [--at-login on|off]\n")) << help.out;
  EXPECT_EQ(help.status, 0);
  const RunResult unknown = approver({"--loud"});
  EXPECT_TRUE(unknown.err.starts_with("error: unknown option --loud for kestrune-approver")) << unknown.err;
  EXPECT_EQ(unknown.status, 2);
}

// One command turns the start at login on, for the vault given, and off; nothing else is touched.
TEST(ApproverProgram, StartsAtLoginForTheVaultGivenAndNoLongerOnceTurnedOff) {
  testing::ToolsSandbox box;
  const RunResult on = approver({"--at-login", "on", "--vault", box.vault_path()});
  ASSERT_EQ(on.status, 0) << on.err;
  const std::optional<std::string> command = run_key_value();
  ASSERT_TRUE(command.has_value()) << "no Run value was written";
  // The program's own file, quoted, then the vault by its full path.
  EXPECT_TRUE(command->starts_with("\"")) << *command;
  EXPECT_NE(command->find("kestrune-approver.exe\" --vault "), std::string::npos) << *command;
  EXPECT_TRUE(command->ends_with(windows_path(box.vault_path())) ||
              command->ends_with("\"" + windows_path(box.vault_path()) + "\""))
      << *command;
  EXPECT_EQ(on.out, "The approver starts whenever you log in, from the next login on: " + *command + "\n");

  const RunResult off = approver({"--at-login", "off"});
  EXPECT_EQ(off.out, "The approver no longer starts when you log in.\n");
  EXPECT_EQ(off.status, 0);
  EXPECT_FALSE(run_key_value().has_value()) << "the Run value stayed";
  EXPECT_EQ(approver({"--at-login", "off"}).status, 0) << "turning off what is off is no error";

  const RunResult wrong = approver({"--at-login", "sometimes"});
  EXPECT_EQ(wrong.err, "error: --at-login takes on or off, not sometimes\n");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_FALSE(run_key_value().has_value());
}

// Started at login or from the Start menu it has no console: a vault that names nothing is refused
// in a dialog (here no dialog can be shown, so on standard error alone), never watched silently.
TEST(ApproverProgram, RefusesAVaultThatNamesNothingNamingWhereTheNameCameFrom) {
  testing::ToolsSandbox box;
  const std::string missing = box.dir().file("gone.json");
  const struct {
    const char* what;
    std::vector<std::string> args;
    testing::Environment env;
    std::string err;
  } cases[] = {
      {"KESTRUNE_VAULT",
       {},
       {{"KESTRUNE_VAULT", missing}},
       "error: KESTRUNE_VAULT names " + missing + ", and there is no vault file there.\n"},
      {"--vault",
       {"--vault", missing},
       {},
       "error: --vault names " + missing + ", and there is no vault file there.\n"},
      {"a folder",
       {"--vault", box.dir().path()},
       {},
       "error: --vault names " + box.dir().path() + ", and there is no vault file there.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult refused = approver(c.args, c.env);
    EXPECT_EQ(refused.err, c.err);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.status, 1);
  }
}

// A second approver asks nothing: where the holder has no icon whose menu it could open (a console
// watch), it is refused, naming the process.
TEST(ApproverProgram, ASecondApproverOfAVaultIsToldWhichProcessHoldsIt) {
  testing::ToolsSandbox box;
  box.write_vault({testing::test_item("db", "s3cret", true)});
  ASSERT_TRUE(policy::save_pending(box.vault_path(), {{"req-1-1", "x", "db", 1}}));
  RunningProcess watch(RunOptions{
      .args = {"watch", "--ask", "--vault", box.vault_path()}, .env = box.env(), .stdin_text = {}, .cwd = {}});
  ASSERT_TRUE(watch.read_line().has_value()) << "the watch holds the vault";
  const RunResult second = approver({"--vault", box.vault_path()}, box.env());
  EXPECT_EQ(second.err, "error: another approver is answering the requests of this vault (process " +
                            std::to_string(watch.pid()) + ", kestrune-mcp.exe); one approver per vault at a time\n");
  EXPECT_EQ(second.status, 1);
  watch.kill();
  EXPECT_EQ(policy::load_pending(box.vault_path()).size(), 1u) << "nothing was answered";
}

}  // namespace
}  // namespace kestrune
#endif
