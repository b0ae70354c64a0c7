// Vault fixtures built by code: a vault file with chosen items, and the agent key file that the
// desktop application would create beside it. Everything is encrypted by the real vault code, so
// a fixture opens exactly as a real vault does.
//
// Each call costs one Argon2id derivation (~0.1 s, 64 MiB); build a fixture once per test.
//
//   TempDir dir;
//   const std::string vault_path = dir.file("vault.json");
//   auto data_key = write_test_vault(vault_path, {test_item("db", "s3cret", true)}, "pw");
//   write_agent_key_file(vault_path, data_key, "agent-key");
//   // run the binary with KESTRUNE_PASSWORD=pw, or KESTRUNE_AGENT_KEY=agent-key
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vault/item.hpp"
#include "vault/sealed_box.hpp"
#include "vault/secret_bytes.hpp"

namespace kestrune::testing {

// An item with id "id-{title}" and username "agent"; notes, updated_at empty, favorite false.
vault::Item test_item(std::string_view title, std::string_view password, bool agent_allow, std::string_view url = "",
                      std::string_view notes = "");

// Writes a vault at `vault_path` holding `items` in order that opens with `password`, and returns
// its data key (for write_agent_key_file). A failure is reported as a test failure.
vault::SecretKey write_test_vault(const std::string& vault_path, const std::vector<vault::Item>& items,
                                  std::string_view password = "test-pass");

// Writes the agent key file beside `vault_path` ("{stem}.agent-key.json"): a fresh salt and
// `data_key` wrapped under the key derived from `agent_key`. A failure is a test failure.
void write_agent_key_file(const std::string& vault_path, const vault::SecretKey& data_key, std::string_view agent_key);

// Writes the sealed form of the agent key file beside `vault_path`: a fresh salt and the public key
// `agent_key` derives with it. Returns the key pair, for sealing what the agent may open. One
// derivation. A failure is a test failure.
vault::AgentKeyPair write_sealed_agent_key_file(const std::string& vault_path, std::string_view agent_key);

// The human's side of a sealed agent key, done in code: the sealed agent key file for `agent_key`,
// and the sealed-values file beside the vault holding the vault's catalogue and a standing value
// for each title in `standing`. Returns the key pair. One derivation (the vault is opened with
// `data_key`). A failure is a test failure.
vault::AgentKeyPair write_sealed_agent_key(const std::string& vault_path, const vault::SecretKey& data_key,
                                           std::string_view agent_key, const std::vector<std::string>& standing = {});

}  // namespace kestrune::testing
