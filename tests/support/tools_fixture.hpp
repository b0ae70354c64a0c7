// A vault folder for the end-to-end tests of the two agent tools and of the "get" and "list"
// commands: the vault, the environment the binary runs with, the policy files, and ways to run a
// server or a command against it and to read back what it audited.
//
//   ToolsSandbox box;
//   box.write_vault({test_item("db", "s3cret", true)});
//   McpSession server = box.serve();
//   EXPECT_EQ(server.get_secret("db").message, ...);
//   EXPECT_EQ(box.get("db").status, 2);
//
// Costs: write_vault and every server start or vault-mode command derive a key once (~0.1 s); every
// audited call derives two or three more. Reuse one server for several calls.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "policy/config.hpp"
#include "run_binary.hpp"
#include "standin.hpp"
#include "temp_dir.hpp"
#include "vault/item.hpp"
#include "vault/secret_bytes.hpp"

namespace kestrune::testing {

inline constexpr std::string_view kTestAgent = "agent-e2e";
inline constexpr std::string_view kTestVaultPassword = "vault-pass";

// The MCP error codes the server answers with, written out here rather than taken from the
// program, so that a changed code fails the tests.
inline constexpr std::int64_t kNotFound = -32002;
inline constexpr std::int64_t kPending = -32003;
inline constexpr std::int64_t kDenied = -32004;
inline constexpr std::int64_t kRateLimited = -32005;
inline constexpr std::int64_t kProcessDenied = -32006;
inline constexpr std::int64_t kInternalError = -32603;

// One tools/call answer as the agent sees it.
struct ToolAnswer {
  std::optional<std::string> text;  // the tool result's text when the call succeeded
  std::int64_t code = 0;            // the JSON-RPC error code when refused
  std::string message;              // its message
  std::string line;                 // the whole response line, as written

  // Equal when the outcome is the same; the raw line is not compared.
  bool operator==(const ToolAnswer& other) const {
    return text == other.text && code == other.code && message == other.message;
  }
};
std::ostream& operator<<(std::ostream& out, const ToolAnswer& answer);

ToolAnswer granted(std::string_view text);
ToolAnswer refused(std::int64_t code, std::string_view message);

// The request id in "confirmation required: request {id}" (at the end of the text), or empty.
std::string request_id_in(std::string_view text);

// The file name of the running test executable: the parent process of every binary a test starts.
std::string test_executable_name();

// A server started by ToolsSandbox::serve, talked to one request at a time.
class McpSession {
 public:
  explicit McpSession(const RunOptions& options);

  ToolAnswer get_secret(std::string_view name);
  ToolAnswer list_secrets();
  // {"secrets": [...]} of a list_secrets answer, or a test failure.
  std::vector<std::string> listed_names();
  // Sends one raw line and returns the answer to it.
  ToolAnswer call(const std::string& request_line);
  // Ends the input and waits for the exit.
  RunResult finish();

 private:
  std::unique_ptr<RunningProcess> process_;
  std::int64_t next_id_ = 1;
};

class ToolsSandbox {
 public:
  // Sets USERNAME and COMPUTERNAME in this process to the values the binary gets, so that
  // audit_records() opens the log the binary wrote.
  ToolsSandbox();

  const std::string& vault_path() const { return vault_path_; }
  const TempDir& dir() const { return dir_; }
  // The environment every run gets; change it freely (KESTRUNE_PASSWORD, KESTRUNE_AGENT_ALLOW...).
  Environment& env() { return env_; }

  // Writes the vault (opening with kTestVaultPassword) and sets KESTRUNE_PASSWORD to it. Returns the
  // vault's data key, for an agent key file.
  vault::SecretKey write_vault(const std::vector<vault::Item>& items);

  // Bridge mode against `standin`: the token file beside the vault, KESTRUNE_BRIDGE_PORT, and no
  // KESTRUNE_PASSWORD.
  void use_bridge(const DesktopStandin& standin);

  void write_config(const policy::AgentConfig& config);

  // A vault with the one shared item `name`, handed to every agent without asking (auto_allow for
  // the server, KESTRUNE_AGENT_ALLOW for "get") and with no daily limit: the shortest way to a value.
  void write_vault_handing_out(const std::string& name, const std::string& value);
  // A grant or denial for kTestAgent ending `seconds_from_now` from now (0: ends now, so not live).
  void write_grant(std::string_view secret, std::uint64_t seconds_from_now);
  // The grants file holding one such grant per secret (write_grant replaces the whole file).
  void write_grants(const std::vector<std::string>& secrets, std::uint64_t seconds_from_now);
  void write_denial(std::string_view secret, std::uint64_t seconds_from_now);

  // Runs the binary with `args` followed by "--vault" and the vault path.
  RunResult run(std::vector<std::string> args);
  // kestrune-vault run by the owner on the vault (with kTestVaultPassword), `stdin_text` its input.
  RunResult run_owner(std::vector<std::string> args, const std::string& stdin_text = {},
                      std::optional<std::uint64_t> file_size_limit = std::nullopt);
  RunResult get(std::string_view name) { return run({"get", std::string(name)}); }
  RunResult list() { return run({"list"}); }
  McpSession serve();
  // What serve() starts the server with, for a test that talks to it line by line itself.
  RunOptions serve_options() const;

  // The audit log as the binary wrote it.
  std::vector<json::Value> audit_records() const;
  // Every audit record in log order as "{tool}|{secret}|{result}". A record whose agent is not
  // kTestAgent, whose `ts` is not a UTC time stamp or which has other members fails the test.
  std::vector<std::string> audit_summary() const;

 private:
  TempDir dir_;
  std::string vault_path_;
  Environment env_;
};

// The error line of a program that neither KESTRUNE_PASSWORD nor an agent key opened the vault at
// `vault_path` for: `text`, then what the credential store answered in a test's environment (no
// session bus on POSIX, run_binary.hpp; no entry for the vault in Credential Manager on Windows).
std::string no_key_error(std::string_view text, const std::string& vault_path);

}  // namespace kestrune::testing
