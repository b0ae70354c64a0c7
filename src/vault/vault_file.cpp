#include "vault/vault_file.hpp"

#include "json/plain_reader.hpp"
#include "json/reader.hpp"
#include "platform/files.hpp"

namespace kestrune::vault {

std::string read_vault_error(const std::string& vault_path, const std::string& system_text) {
  return "read vault: " + vault_path + ": " + system_text;
}

std::expected<std::string, std::string> read_vault_text(const std::string& vault_path) {
  auto text = platform::read_file(vault_path);
  if (text) return std::move(*text);
  // A file another user planted is named on its own: its text already says which and why.
  if (text.error().kind == platform::ReadFailure::Kind::kNotOurs) return std::unexpected(std::move(text.error().text));
  return std::unexpected(read_vault_error(vault_path, text.error().text));
}

std::expected<Vault, std::string> read_vault_file(const std::string& vault_path,
                                                  const std::function<void(std::string_view salt_b64)>& salt_read) {
  bool salt_told = false;
  const auto tell_salt = [&](std::string_view salt_b64) {
    if (salt_read && !salt_told) salt_read(salt_b64);
    salt_told = true;
  };
  if (auto pieces = platform::PieceReader::open(vault_path)) {
    bool failed = false;
    json::PlainReader in([&](char* into, std::size_t size) -> std::size_t {
      auto got = pieces->read(into, size);
      failed |= !got;
      return got.value_or(0);
    });
    auto vault = read_plain_vault(in, tell_salt);
    if (vault && !failed) return std::move(*vault);
  }
  // Any other form, or a file that cannot be read: read whole, for the errors of read_vault_text
  // and of the JSON reader. A file replaced meanwhile is read as it is now.
  auto text = read_vault_text(vault_path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto salt_b64 = json::peek_top_level_string(*text, "salt_b64")) tell_salt(*salt_b64);
  auto vault = parse_vault(*text);
  if (!vault) return std::unexpected("parse vault: " + vault.error());
  return std::move(*vault);
}

std::expected<void, std::string> write_vault_file(const std::string& vault_path, const Vault& vault) {
  if (auto written = platform::write_file_atomic(vault_path, vault_to_text(vault)); !written) {
    return std::unexpected("write: " + vault_path + ": " + written.error());
  }
  return {};
}

}  // namespace kestrune::vault
