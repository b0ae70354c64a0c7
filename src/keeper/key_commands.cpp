// "agent-key" and "passwd": the two secrets that unwrap the vault's data key. Each wraps the same
// data key under its own salt, so changing one leaves the other working.
#include <array>

#include "keeper/commands.hpp"
#include "keeper/output.hpp"
#include "keeper/owner_vault.hpp"
#include "keeper/secret_input.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "policy/store.hpp"
#include "vault/base64.hpp"
#include "vault/keys.hpp"
#include "vault/unlock.hpp"

namespace kestrune::keeper {
namespace {

constexpr std::string_view kAgentKeyNote =
    "Put this line into the \"env\" of kestrune-mcp in your agent host's configuration (see README).\n"
    "It is shown only this once; kestrune-vault agent-key --replace makes a new one and ends this one.";

// 32 random bytes as URL-safe Base64 without padding: 43 characters that survive any config file.
vault::SecretText new_agent_key() {
  const vault::SecretKey bytes = vault::SecretKey::random();
  std::string text = vault::base64url_encode(bytes.bytes());
  return vault::SecretText::take(text);
}

}  // namespace

int run_agent_key(const Arguments& args) {
  const std::string key_path = platform::companion_path(args.vault_path, vault::kAgentKeyFileName);
  const auto exists_text = "an agent key exists at " + key_path + " (--replace makes a new one and ends the old one)";
  if (!args.replace && platform::path_exists(key_path)) return fail(exists_text);
  auto session = OwnerSession::open(args.vault_path);
  if (!session) return fail(session.error());
  const vault::SecretText agent_key = new_agent_key();
  // Derived before the lock is taken: kestrune-mcp waits for the same lock to record its answers.
  auto wrap = vault::wrap_with_secret(agent_key.view(), session->opened().data_key);
  if (!wrap) return fail(wrap.error().text());

  const auto lock = policy::lock_stores(args.vault_path);
  if (lock.timed_out()) return fail(std::string(audit::kFilesLockedText));
  if (!args.replace && platform::path_exists(key_path)) return fail(exists_text);
  const vault::AgentKeyFile file{std::move(wrap->salt_b64), std::move(wrap->wrapped_dek)};
  if (auto written = write_whole(key_path, vault::agent_key_file_to_text(file)); !written) return fail(written.error());

  vault::SecretText line;
  line.append(vault::kAgentKeyVariable);
  line.append("=");
  line.append(agent_key.view());
  say_value(line.view());
  note(kAgentKeyNote);
  return kExitOk;
}

int run_passwd(const Arguments& args) {
  auto session = OwnerSession::open(args.vault_path);
  if (!session) return fail(session.error());
  auto replacement = replacement_password();
  if (!replacement) return fail(replacement.error());
  // Derived before the lock is taken; under it the data key is only wrapped again.
  auto derived = vault::derive_new_key(replacement->view());
  if (!derived) return fail(derived.error().text());
  auto changed = session->change([&](OwnerVault& opened) -> std::expected<void, std::string> {
    auto wrapped = vault::wrap_data_key(derived->kek, opened.data_key);
    if (!wrapped) return std::unexpected(wrapped.error().text());
    opened.document.set_password_wrap(derived->salt_b64, *wrapped);
    return {};
  });
  if (!changed) return fail(changed.error());
  say("master password changed; the agent key still works");
  return kExitOk;
}

}  // namespace kestrune::keeper
