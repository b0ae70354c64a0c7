#include "audit/sealed_log.hpp"

#include "audit/log.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "vault/blob.hpp"

namespace kestrune::audit {
namespace {

std::string sealed_log_path(const std::string& vault_path) {
  return platform::companion_path(vault_path, kAuditFileName);
}

}  // namespace

std::optional<std::string> open_sealed_log(const std::string& vault_path) {
  const auto text = platform::read_text_file(sealed_log_path(vault_path));
  if (!text) return std::nullopt;
  const auto blob = vault::blob_from_text(*text);
  if (!blob) return std::nullopt;
  auto plaintext = vault::open_blob(audit_key_material(vault_path), *blob);
  if (!plaintext || !platform::is_valid_utf8(*plaintext)) return std::nullopt;
  return std::move(*plaintext);
}

std::expected<void, std::string> seal_log(const std::string& vault_path, std::string_view log_text) {
  const auto blob = vault::seal_blob(audit_key_material(vault_path), log_text);
  if (!blob) return std::unexpected(blob.error().text());
  return platform::write_file_atomic(sealed_log_path(vault_path), vault::blob_to_text(*blob));
}

}  // namespace kestrune::audit
