#include "vault/agent_key_file.hpp"

#include "platform/files.hpp"
#include "text/paths.hpp"
#include "vault/base64.hpp"
#include "vault/unlock.hpp"

namespace kestrune::vault {
namespace {

constexpr std::string_view kReadAgentKeyPrefix = "read agent key: ";
constexpr std::string_view kNoPublicKeyText = "agent key file: public key is not 32 bytes of Base64";

}  // namespace

std::string agent_key_path(const std::string& vault_path) {
  return text::companion_path(vault_path, kAgentKeyFileName);
}

std::expected<std::optional<std::string>, std::string> read_agent_key_text(const std::string& vault_path) {
  const std::string path = agent_key_path(vault_path);
  if (!platform::path_exists(path)) return std::nullopt;
  auto text = platform::read_file(path, platform::kMaxCompanionFileBytes);
  if (!text) {
    if (text.error().kind == platform::ReadFailure::Kind::kNotOurs)
      return std::unexpected(std::move(text.error().text));
    return std::unexpected(std::string(kReadAgentKeyPrefix) + path + ": " + text.error().text);
  }
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::optional<AgentKeyDocument>, std::string> read_agent_key_document(const std::string& vault_path) {
  auto text = read_agent_key_text(vault_path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::nullopt;
  auto document = parse_agent_key_file(**text);
  if (!document) return std::unexpected(std::string(kParseAgentKeyPrefix) + document.error());
  return std::optional<AgentKeyDocument>(std::move(*document));
}

std::string_view agent_key_kind_text(const std::optional<AgentKeyDocument>& document) {
  if (!document) return kNoAgentKeyText;
  return std::holds_alternative<SealedAgentKeyFile>(*document) ? kSealedKindText : kFullAccessKindText;
}

const SealedAgentKeyFile* sealed_file_of(const std::optional<AgentKeyDocument>& document) {
  return document ? std::get_if<SealedAgentKeyFile>(&*document) : nullptr;
}

std::expected<PublicKey, std::string> public_key_of(const SealedAgentKeyFile& file) {
  const auto bytes = base64_decode(file.public_key_b64);
  if (!bytes) return std::unexpected(std::string(kNoPublicKeyText));
  const auto key = to_public_key(*bytes);
  if (!key) return std::unexpected(std::string(kNoPublicKeyText));
  return *key;
}

}  // namespace kestrune::vault
