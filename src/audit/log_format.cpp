#include "audit/log_format.hpp"

#include <optional>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/env.hpp"
#include "platform/identity.hpp"
#include "text/utf8.hpp"

namespace kestrune::audit {
namespace {

constexpr std::string_view kKeyMaterialPrefix = "kestrune-audit-v1|";
constexpr std::string_view kUnknown = "unknown";

// The variable when set and not empty, else what the system says, asked once: the account and
// the computer do not change while the process runs, and asking costs a read of the user database
// (/etc/passwd on Linux) for every request.
std::string named(const char* variable, const std::optional<std::string>& system_name) {
  if (auto value = platform::env_var(variable); value && !value->empty()) return std::move(*value);
  return system_name.value_or(std::string(kUnknown));
}

const std::optional<std::string>& system_user_name() {
  static const auto* name = new std::optional<std::string>(platform::login_user_name());
  return *name;
}

const std::optional<std::string>& system_computer_name() {
  static const auto* name = new std::optional<std::string>(platform::computer_name());
  return *name;
}

std::string material_of(std::string_view user, std::string_view computer, const std::string& path) {
  std::string material(kKeyMaterialPrefix);
  material += text::lossy_utf8(user);
  material += '|';
  material += text::lossy_utf8(computer);
  material += '|';
  material += text::lossy_utf8(path);
  return material;
}

}  // namespace

std::string audit_key_material(const std::string& vault_path) {
  return material_of(named("USERNAME", system_user_name()), named("COMPUTERNAME", system_computer_name()),
                     platform::full_path(vault_path));
}

std::string earlier_audit_key_material(const std::string& vault_path) {
  const std::string unknown(kUnknown);
  return material_of(platform::env_var("USERNAME").value_or(unknown),
                     platform::env_var("COMPUTERNAME").value_or(unknown), vault_path);
}

std::vector<json::Value> parse_log_text(std::string_view text) {
  std::vector<json::Value> records;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_white_space(line);
    if (auto value = json::parse(line, json::RepeatedKeys::kReject)) records.push_back(std::move(*value));
  }
  return records;
}

std::string log_text(const std::vector<json::Value>& records) {
  std::string text;
  for (const json::Value& record : records) {
    text += json::write_compact(record);
    text += '\n';
  }
  return text;
}

}  // namespace kestrune::audit
