#include "tools_fixture.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "audit/log.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/identity.hpp"
#include "policy/denials.hpp"
#include "policy/grants.hpp"
#include "test_os.hpp"
#include "text/paths.hpp"
#include "vault_fixtures.hpp"

namespace kestrune::testing {
namespace {

constexpr std::string_view kUserName = "e2e-user";
constexpr std::string_view kComputerName = "e2e-box";
constexpr std::string_view kConfirmationPrefix = "confirmation required: request ";

// A server under ASAN on a busy machine can take a while per call; a missing answer still fails.
constexpr std::chrono::seconds kAnswerTimeout{120};

ToolAnswer parse_answer(const std::string& line) {
  ToolAnswer answer;
  answer.line = line;
  auto parsed = json::parse(line, json::RepeatedKeys::kReject);
  if (!parsed || !parsed->is_object()) {
    ADD_FAILURE() << "not a JSON object: " << line;
    return answer;
  }
  const json::Value& response = *parsed;
  if (const auto result = response.find("result"); result != response.end()) {
    const json::Value* content = result->is_object() && result->contains("content") ? &(*result)["content"] : nullptr;
    if (content && content->is_array() && content->size() == 1 && (*content)[0].is_object() &&
        (*content)[0].contains("text") && (*content)[0]["text"].is_string()) {
      answer.text = (*content)[0]["text"].get<std::string>();
    } else {
      ADD_FAILURE() << "not a tool result: " << line;
    }
    return answer;
  }
  const auto error = response.find("error");
  if (error == response.end() || !error->is_object() || !error->contains("code") ||
      !(*error)["code"].is_number_integer() || !error->contains("message") || !(*error)["message"].is_string()) {
    ADD_FAILURE() << "neither a result nor an error: " << line;
    return answer;
  }
  answer.code = (*error)["code"].get<std::int64_t>();
  answer.message = (*error)["message"].get<std::string>();
  return answer;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ToolAnswer& answer) {
  if (!answer.line.empty()) return out << answer.line;
  if (answer.text) return out << "result text \"" << *answer.text << "\"";
  return out << "error " << answer.code << " \"" << answer.message << "\"";
}

ToolAnswer granted(std::string_view text) {
  ToolAnswer answer;
  answer.text = std::string(text);
  return answer;
}

ToolAnswer refused(std::int64_t code, std::string_view message) {
  ToolAnswer answer;
  answer.code = code;
  answer.message = std::string(message);
  return answer;
}

std::string request_id_in(std::string_view text) {
  const std::size_t at = text.rfind(kConfirmationPrefix);
  if (at == std::string_view::npos) return {};
  std::string_view id = text.substr(at + kConfirmationPrefix.size());
  if (id.ends_with('\n')) id.remove_suffix(1);
  return std::string(id);
}

std::string test_executable_name() {
  const std::string path = own_executable_path();
  return path.substr(path.find_last_of(text::kNativePathStyle == text::PathStyle::kWindows ? "\\/" : "/") + 1);
}

McpSession::McpSession(const RunOptions& options) : process_(std::make_unique<RunningProcess>(options)) {}

ToolAnswer McpSession::call(const std::string& request_line) {
  process_->send_line(request_line);
  const auto line = process_->read_line(kAnswerTimeout);
  if (!line) {
    ADD_FAILURE() << "no answer to " << request_line;
    return {};
  }
  return parse_answer(*line);
}

ToolAnswer McpSession::get_secret(std::string_view name) {
  const json::Value request = {{"jsonrpc", "2.0"},
                               {"id", next_id_++},
                               {"method", "tools/call"},
                               {"params", {{"name", "get_secret"}, {"arguments", {{"name", std::string(name)}}}}}};
  return call(json::write_compact(request));
}

ToolAnswer McpSession::list_secrets() {
  const json::Value request = {{"jsonrpc", "2.0"},
                               {"id", next_id_++},
                               {"method", "tools/call"},
                               {"params", {{"name", "list_secrets"}, {"arguments", json::Value::object()}}}};
  return call(json::write_compact(request));
}

std::vector<std::string> McpSession::listed_names() {
  const ToolAnswer answer = list_secrets();
  if (!answer.text) {
    ADD_FAILURE() << "list_secrets refused: " << answer;
    return {};
  }
  const auto parsed = json::parse(*answer.text, json::RepeatedKeys::kReject);
  if (!parsed || !parsed->is_object() || parsed->size() != 1 || !parsed->contains("secrets") ||
      !(*parsed)["secrets"].is_array()) {
    ADD_FAILURE() << "not {\"secrets\":[...]}: " << *answer.text;
    return {};
  }
  std::vector<std::string> names;
  for (const json::Value& name : (*parsed)["secrets"]) {
    if (!name.is_string()) {
      ADD_FAILURE() << "a name that is not a string: " << *answer.text;
      continue;
    }
    names.push_back(name.get<std::string>());
  }
  return names;
}

RunResult McpSession::finish() { return process_->finish(); }

ToolsSandbox::ToolsSandbox() : vault_path_(dir_.file("vault.json")) {
  env_["USERNAME"] = std::string(kUserName);
  env_["COMPUTERNAME"] = std::string(kComputerName);
  env_["KESTRUNE_AGENT_NAME"] = std::string(kTestAgent);
  set_env("USERNAME", std::string(kUserName));
  set_env("COMPUTERNAME", std::string(kComputerName));
}

vault::SecretKey ToolsSandbox::write_vault(const std::vector<vault::Item>& items) {
  env_["KESTRUNE_PASSWORD"] = std::string(kTestVaultPassword);
  return write_test_vault(vault_path_, items, kTestVaultPassword);
}

void ToolsSandbox::use_bridge(const DesktopStandin& standin) {
  env_.erase("KESTRUNE_PASSWORD");
  env_["KESTRUNE_BRIDGE_PORT"] = standin.port_text();
  const std::string token_path = text::companion_path(vault_path_, "agent-bridge.token");
  if (auto written = platform::write_file_atomic(token_path, "e2e-token\n"); !written) {
    ADD_FAILURE() << "write token: " << written.error();
  }
}

void ToolsSandbox::write_config(const policy::AgentConfig& config) {
  if (auto saved = policy::save_config(vault_path_, config); !saved) ADD_FAILURE() << saved.error();
}

void ToolsSandbox::write_vault_handing_out(const std::string& name, const std::string& value) {
  write_vault({test_item(name, value, true)});
  policy::AgentConfig config;
  config.daily_limit = 0;
  config.auto_allow = {name};
  write_config(config);
  env_["KESTRUNE_AGENT_ALLOW"] = name;
}

void ToolsSandbox::write_grant(std::string_view secret, std::uint64_t seconds_from_now) {
  write_grants({std::string(secret)}, seconds_from_now);
}

void ToolsSandbox::write_grants(const std::vector<std::string>& secrets, std::uint64_t seconds_from_now) {
  std::vector<policy::Grant> grants;
  for (const std::string& secret : secrets) {
    grants.push_back({secret, std::string(kTestAgent), platform::unix_now() + seconds_from_now, "req-fixture"});
  }
  if (auto saved = policy::save_grants(vault_path_, grants); !saved) ADD_FAILURE() << saved.error();
}

void ToolsSandbox::write_denial(std::string_view secret, std::uint64_t seconds_from_now) {
  const policy::Denial denial{std::string(secret), std::string(kTestAgent), platform::unix_now() + seconds_from_now};
  if (auto saved = policy::save_denials(vault_path_, {denial}); !saved) ADD_FAILURE() << saved.error();
}

RunResult ToolsSandbox::run(std::vector<std::string> args) {
  args.push_back("--vault");
  args.push_back(vault_path_);
  return run_binary(RunOptions{.args = std::move(args), .env = env_, .stdin_text = {}, .cwd = dir_.path()});
}

RunResult ToolsSandbox::run_owner(std::vector<std::string> args, const std::string& stdin_text,
                                  std::optional<std::uint64_t> file_size_limit) {
  args.push_back("--vault");
  args.push_back(vault_path_);
  Environment env = env_;
  env["KESTRUNE_PASSWORD"] = std::string(kTestVaultPassword);
  RunOptions options;
  options.args = std::move(args);
  options.env = std::move(env);
  options.stdin_text = stdin_text;
  options.cwd = dir_.path();
  options.file_size_limit = file_size_limit;
  return run_binary(options, vault_binary_path());
}

McpSession ToolsSandbox::serve() { return McpSession(serve_options()); }

RunOptions ToolsSandbox::serve_options() const {
  return RunOptions{.args = {"--vault", vault_path_}, .env = env_, .stdin_text = {}, .cwd = dir_.path()};
}

std::vector<json::Value> ToolsSandbox::audit_records() const { return audit::load_audit(vault_path_); }

std::vector<std::string> ToolsSandbox::audit_summary() const {
  static const std::regex kTimeStamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
  std::vector<std::string> summary;
  for (const json::Value& record : audit_records()) {
    const auto member = [&](const char* key) {
      return record.is_object() && record.contains(key) && record[key].is_string() ? record[key].get<std::string>()
                                                                                   : std::string("?");
    };
    EXPECT_EQ(record.size(), 5u) << record.dump();
    EXPECT_EQ(member("agent"), kTestAgent) << record.dump();
    EXPECT_TRUE(std::regex_match(member("ts"), kTimeStamp)) << record.dump();
    summary.push_back(member("tool") + "|" + member("secret") + "|" + member("result"));
  }
  return summary;
}

std::string no_key_error(std::string_view text, const std::string& vault_path) {
#ifdef _WIN32
  return "error: " + std::string(text) + "; Windows Credential Manager holds no agent key for " +
         platform::full_path(vault_path) + "\n";
#else
  (void)vault_path;
  return "error: " + std::string(text) +
         "; the Secret Service could not be asked: no session bus (DBUS_SESSION_BUS_ADDRESS is not set, and "
         "/nonexistent/kestrune-tests-runtime/bus is no session bus of yours)\n";
#endif
}

}  // namespace kestrune::testing
