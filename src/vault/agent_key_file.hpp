// The agent key file beside the vault as the human's tools look at it: which kind it is (no file,
// the full-access form, the sealed form) and, for a sealed one, the public key to seal to. Nothing
// here needs the agent key.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vault/records.hpp"
#include "vault/sealed_box.hpp"

namespace kestrune::vault {

// What "config" and "kestrune-vault list" say about the agent key: "sealed", "full access", "none".
inline constexpr std::string_view kSealedKindText = "sealed";
inline constexpr std::string_view kFullAccessKindText = "full access";
inline constexpr std::string_view kNoAgentKeyText = "none";

// The agent key file's path beside the vault.
std::string agent_key_path(const std::string& vault_path);

// The file's text as it is, parsed or not; nothing when there is no file. Errors: another user's
// file (the file check's text), any other read failure ("read agent key: {file}: {text}").
std::expected<std::optional<std::string>, std::string> read_agent_key_text(const std::string& vault_path);

// The file's document; nothing when there is no file. Errors: another user's file (the file
// check's text), any other read failure ("read agent key: {file}: {text}"), and
// "parse agent key: {text}" as unlocking reports it.
std::expected<std::optional<AgentKeyDocument>, std::string> read_agent_key_document(const std::string& vault_path);

// kSealedKindText, kFullAccessKindText or kNoAgentKeyText.
std::string_view agent_key_kind_text(const std::optional<AgentKeyDocument>& document);

// The sealed file of the document, or null.
const SealedAgentKeyFile* sealed_file_of(const std::optional<AgentKeyDocument>& document);

// The public key a sealed file holds; "agent key file: public key is not 32 bytes of Base64" when
// it does not hold one.
std::expected<PublicKey, std::string> public_key_of(const SealedAgentKeyFile& file);

}  // namespace kestrune::vault
