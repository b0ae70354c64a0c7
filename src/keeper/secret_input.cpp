#include "keeper/secret_input.hpp"

#include <array>

#include "platform/console.hpp"
#include "platform/env.hpp"
#include "platform/terminal.hpp"
#include "vault/unlock.hpp"

namespace kestrune::keeper {
namespace {

constexpr std::string_view kNoInputText = "nothing could be read from standard input";
constexpr std::string_view kMismatchText = "the two entries differ";
constexpr std::string_view kEmptyPasswordText = "the master password must not be empty";
constexpr std::string_view kEmptyAgentKeyText = "no agent key was given";

std::expected<vault::SecretText, std::string> ask(std::string_view prompt) {
  std::string line;
  const bool read = platform::read_hidden_line(prompt, line);
  vault::SecretText answer = vault::SecretText::take(line);
  if (!read) return std::unexpected(std::string(kNoInputText));
  return answer;
}

std::expected<vault::SecretText, std::string> ask_twice(std::string_view prompt, std::string_view again) {
  auto first = ask(prompt);
  if (!first) return first;
  auto second = ask(again);
  if (!second) return second;
  if (first->view() != second->view()) return std::unexpected(std::string(kMismatchText));
  return first;
}

std::expected<vault::SecretText, std::string> non_empty(std::expected<vault::SecretText, std::string> password) {
  if (password && password->empty()) return std::unexpected(std::string(kEmptyPasswordText));
  return password;
}

std::optional<vault::SecretText> password_from_environment() {
  auto value = platform::env_var(std::string(vault::kPasswordVariable).c_str());
  if (!value) return std::nullopt;
  return vault::SecretText::take(*value);
}

}  // namespace

void drop_line_end(vault::SecretText& text) {
  if (!text.view().ends_with('\n')) return;
  text.drop_back(text.view().ends_with("\r\n") ? 2 : 1);
}

std::expected<vault::SecretText, std::string> standard_input_text() {
  vault::SecretText all;
  std::array<char, 4096> chunk{};
  for (;;) {
    const auto n = platform::read_standard_input(chunk);
    if (!n) {
      vault::wipe_buffer(chunk);
      return std::unexpected(std::string(kNoInputText));
    }
    if (*n == 0) break;
    all.append(std::string_view(chunk.data(), *n));
  }
  vault::wipe_buffer(chunk);
  return all;
}

std::expected<GivenPassword, std::string> master_password(std::string_view prompt) {
  if (auto from_environment = password_from_environment()) return GivenPassword{std::move(*from_environment), false};
  if (!platform::terminal_available()) return std::unexpected(std::string(kNoPasswordText));
  auto typed = ask(prompt);
  if (!typed) return std::unexpected(std::move(typed.error()));
  return GivenPassword{std::move(*typed), true};
}

std::expected<vault::SecretText, std::string> new_master_password() {
  if (auto from_environment = password_from_environment()) return non_empty(std::move(*from_environment));
  if (!platform::terminal_available()) return std::unexpected(std::string(kNoPasswordText));
  return non_empty(ask_twice("new master password: ", "new master password again: "));
}

std::expected<vault::SecretText, std::string> replacement_password() {
  if (platform::standard_input_is_terminal()) {
    return non_empty(ask_twice("new master password: ", "new master password again: "));
  }
  auto all = standard_input_text();
  if (!all) return all;
  if (const std::size_t line_end = all->view().find('\n'); line_end != std::string_view::npos) {
    all->drop_back(all->size() - line_end - 1);
    drop_line_end(*all);
  }
  return non_empty(std::move(all));
}

std::expected<vault::SecretText, std::string> agent_key_input() {
  std::expected<vault::SecretText, std::string> given = std::unexpected(std::string(kNoInputText));
  if (auto variable = platform::env_var(std::string(vault::kAgentKeyVariable).c_str());
      variable && !variable->empty()) {
    given = vault::SecretText::take(*variable);
  } else if (platform::standard_input_is_terminal()) {
    given = ask("agent key: ");
  } else {
    given = standard_input_text();
    if (given) {
      if (const std::size_t line_end = given->view().find('\n'); line_end != std::string_view::npos) {
        given->drop_back(given->size() - line_end - 1);
        drop_line_end(*given);
      }
    }
  }
  if (!given) return given;
  const std::string prefix = std::string(vault::kAgentKeyVariable) + "=";
  if (given->view().starts_with(prefix)) {
    std::string rest(given->view().substr(prefix.size()));
    given = vault::SecretText::take(rest);
  }
  if (given->empty()) return std::unexpected(std::string(kEmptyAgentKeyText));
  return given;
}

std::expected<vault::SecretText, std::string> item_value() {
  if (platform::standard_input_is_terminal()) return ask_twice("value: ", "value again: ");
  auto all = standard_input_text();
  if (all) drop_line_end(*all);
  return all;
}

}  // namespace kestrune::keeper
