// "agent-key" and "passwd": the agent's key and the master password. The master password wraps
// the vault's data key; a full-access agent key wraps the same data key under its own salt, and a
// sealed one only yields the key pair that what the owner seals is sealed to. Changing one leaves
// the other working.
#include <array>
#include <optional>
#include <variant>

#include "keeper/agent_seal.hpp"
#include "keeper/commands.hpp"
#include "keeper/output.hpp"
#include "keeper/owner_vault.hpp"
#include "keeper/rekey.hpp"
#include "keeper/secret_input.hpp"
#include "platform/credential_store.hpp"
#include "platform/files.hpp"
#include "platform/identity.hpp"
#include "policy/store.hpp"
#include "text/paths.hpp"
#include "vault/agent_key_file.hpp"
#include "vault/base64.hpp"
#include "vault/keys.hpp"
#include "vault/sealed_agent_key.hpp"
#include "vault/unlock.hpp"

namespace kestrune::keeper {
namespace {

constexpr std::string_view kAgentKeyNote =
    "Put this line into the \"env\" of kestrune-mcp in your agent host's configuration (see README).\n"
    "It is shown only this once; kestrune-vault agent-key --replace makes a new one and ends this one.";
constexpr std::string_view kPrintAndForgetText = "--print and --forget do not go together";
constexpr std::string_view kStoreAloneText = "--store takes no other option but --vault";
constexpr std::string_view kNotPutInPlaceText = "; the key printed above was not put in place (nothing was changed)";

std::string store_says(std::string_view what, const std::string& vault) {
  return std::string(what) + " " + std::string(platform::credential_store_name()) + " for " + vault;
}

// "agent-key --forget": the stored key out of the credential store; the vault is not opened.
int forget_agent_key(const std::string& vault) {
  auto forgotten = platform::forget_stored_key(vault);
  if (!forgotten) return fail(forgotten.error());
  say(store_says(*forgotten ? "agent key removed from" : "no agent key was stored in", vault));
  return kExitOk;
}

void print_key(const vault::SecretText& agent_key) {
  vault::SecretText line;
  line.append(vault::kAgentKeyVariable);
  line.append("=");
  line.append(agent_key.view());
  say_value(line.view());
  note(kAgentKeyNote);
}

// The new key goes to its holder before any file names it, so that a command stopped meanwhile (the
// keyring asking for a new keyring's password, say) leaves no key file whose key nobody holds:
// into the credential store, or printed where that is asked for or no store answers.
class KeyHandOver {
 public:
  KeyHandOver(const vault::SecretText& agent_key, const std::string& vault, bool print) : vault_(vault) {
    if (!print) {
      // What the store held, given back should the files not be written.
      if (auto held = platform::load_stored_key(vault)) {
        previous_.emplace();
        previous_->append(std::string_view(held->data(), held->size()));
      }
      auto stored = platform::store_key(vault, agent_key.view());
      if (stored) {
        stored_ = true;
        return;
      }
      note("warning: " + stored.error() + "; the key is printed instead");
    }
    print_key(agent_key);
  }

  // The files name the new key. A printed key makes a stored one stale (it no longer opens the
  // vault): that entry goes.
  void done() const {
    if (stored_) {
      say(store_says("agent key stored in", vault_));
    } else {
      (void)platform::forget_stored_key(vault_);
    }
  }

  // The files could not be written: the store gets back what it held. What to say after the error.
  std::string undo() const {
    if (!stored_) return std::string(kNotPutInPlaceText);
    if (previous_) {
      (void)platform::store_key(vault_, previous_->view());
    } else {
      (void)platform::forget_stored_key(vault_);
    }
    return {};
  }

 private:
  std::string vault_;
  bool stored_ = false;
  std::optional<vault::SecretText> previous_;
};

// 32 random bytes as URL-safe Base64 without padding: 43 characters that survive any config file.
vault::SecretText new_agent_key() {
  const vault::SecretKey bytes = vault::SecretKey::random();
  std::string text = vault::base64url_encode(bytes.bytes());
  return vault::SecretText::take(text);
}

constexpr std::string_view kFullAccessWarning =
    "warning: this is a full-access agent key: an agent holding it can decrypt the whole vault, shared or not,\n"
    "without asking. Without --full-access the key opens only what you approve.";

std::string lost_grants_note(std::size_t count) {
  return "note: " + std::to_string(count) +
         (count == 1 ? " live grant lost its value" : " live grants lost their value") +
         " (sealed to the old key); the agent asks again and you approve again";
}

// "agent-key --store": a key printed earlier (no store answered then) put into the store, once it
// is checked against the agent key file, so the host's configuration need not hold it.
int store_given_key(const std::string& vault_path, const std::string& vault) {
  auto given = agent_key_input();
  if (!given) return fail(given.error());
  if (auto opened = vault::unlock_key_with(vault_path, given->view()); !opened) return fail(opened.error());
  if (auto stored = platform::store_key(vault, given->view()); !stored) return fail(stored.error());
  say(store_says("agent key stored in", vault));
  return kExitOk;
}

}  // namespace

int run_agent_key(const Arguments& args) {
  if (args.print && args.forget) return fail(kPrintAndForgetText);
  if (args.store && (args.print || args.forget || args.replace || args.full_access || args.no_rekey))
    return fail(kStoreAloneText);
  // The store's entry is named by the absolute path, the one every program finds it by.
  const std::string vault = platform::full_path(args.vault_path);
  if (args.forget) return forget_agent_key(vault);
  if (args.store) return store_given_key(args.vault_path, vault);
  const std::string key_path = text::companion_path(args.vault_path, vault::kAgentKeyFileName);
  const auto exists_text = "an agent key exists at " + key_path + " (--replace makes a new one and ends the old one)";
  if (!args.replace && platform::path_exists(key_path)) return fail(exists_text);
  auto session = OwnerSession::open(args.vault_path);
  if (!session) return fail(session.error());
  // Whether a full-access key ever unwrapped this data key cannot be told from the key file, which
  // an agent holding such a key (and running as the owner) can delete or overwrite before the owner
  // runs this, and keep a copy of. Its holder reads every item for as long as the data key stays,
  // so every new agent key comes with a new data key unless the owner says otherwise. The file is
  // compared as text, parsed or not: --replace replaces a damaged one too.
  auto old_text = vault::read_agent_key_text(args.vault_path);
  if (!old_text) return fail(old_text.error());
  const bool rekey = !args.no_rekey;
  const bool old_full_access = *old_text && [&] {
    const auto parsed = vault::parse_agent_key_file(**old_text);
    return parsed && std::holds_alternative<vault::AgentKeyFile>(*parsed);
  }();

  const vault::SecretText agent_key = new_agent_key();
  // Derived before the lock is taken, and the catalogue sealed to a sealed key made then too:
  // kestrune-mcp waits for the same lock to record its answers.
  std::optional<vault::DerivedKey> full_access_key;
  std::optional<vault::SealedAgentKey> sealed_key;
  std::optional<std::string> catalogue;
  if (args.full_access) {
    auto derived = vault::derive_new_key(agent_key.view());
    if (!derived) return fail(derived.error().text());
    full_access_key = std::move(*derived);
  } else {
    auto sealed = vault::create_sealed_agent_key(agent_key.view());
    if (!sealed) return fail(sealed.error().text());
    sealed_key = std::move(*sealed);
    // Item by item, as the vault was read: the same plaintexts under the new data key.
    auto sealed_catalogue = seal_new_catalogue(session->opened(), sealed_key->key_pair);
    if (!sealed_catalogue) return fail(sealed_catalogue.error());
    catalogue = std::move(*sealed_catalogue);
  }
  const vault::SecretKey new_data_key = vault::SecretKey::random();

  const KeyHandOver handed(agent_key, vault, args.print);
  std::size_t rekeyed = 0;
  NewKeyUpkeep upkeep;
  VaultChange change;
  if (rekey)
    change = rekey_change([&]() -> const vault::DerivedKey& { return session->password_key(); }, new_data_key, rekeyed);
  // Everything is read and checked before anything is written, and the key file and what is sealed
  // to it are written together: a failure leaves the old key working. A value sealed to the old
  // key would stay its holder's.
  auto changed =
      session->change(change, [&](const OwnerVault& opened) -> std::expected<std::vector<FileWrite>, std::string> {
        if (!args.replace && platform::path_exists(key_path)) return std::unexpected(exists_text);
        auto now = vault::read_agent_key_text(args.vault_path);
        if (!now) return std::unexpected(std::move(now.error()));
        if (*now != *old_text) return std::unexpected(std::string(kKeyFileChangedText));
        std::string file_text;
        if (full_access_key) {
          auto wrapped = vault::wrap_data_key(full_access_key->kek, opened.data_key);
          if (!wrapped) return std::unexpected(wrapped.error().text());
          file_text =
              vault::agent_key_file_to_text(vault::AgentKeyFile{full_access_key->salt_b64, std::move(*wrapped)});
        } else {
          file_text = vault::agent_key_file_to_text(sealed_key->file);
          // The vault changed since it was read (another kestrune-vault, the desktop application):
          // its catalogue is made again, here.
          if (!session->is_own(opened)) {
            auto again = seal_new_catalogue(opened, sealed_key->key_pair);
            if (!again) return std::unexpected(std::move(again.error()));
            catalogue = std::move(*again);
          }
        }
        auto prepared = prepare_for_new_agent_key(args.vault_path, catalogue ? &*catalogue : nullptr);
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        upkeep = std::move(*prepared);
        std::vector<FileWrite> writes{{key_path, std::move(file_text)}};
        if (upkeep.sealed_values) writes.push_back(std::move(*upkeep.sealed_values));
        return writes;
      });
  if (!changed) return fail(changed.error() + handed.undo());

  handed.done();
  if (rekey) {
    note(std::string("note: ") + (old_full_access ? "the old agent key had full access: " : "") +
         rekeyed_text(rekeyed) + " (--no-rekey skips this)");
  }
  if (upkeep.live_grants_lost > 0) note(lost_grants_note(upkeep.live_grants_lost));
  if (auto dropped = dropped_standing_note(upkeep.standing); !dropped.empty()) note(dropped);
  if (args.full_access) note(kFullAccessWarning);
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
  if (args.no_rekey) {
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
  // An old copy of the vault opens with the old password: with a new data key it opens nothing
  // added or changed from now on.
  auto fate = FullAccessKeyFate::prepare(args.vault_path, session->opened().data_key, args.keep_full_access);
  if (!fate) return fail(fate.error());
  const vault::SecretKey new_data_key = vault::SecretKey::random();
  std::size_t rekeyed = 0;
  auto changed =
      session->change(rekey_change([&]() -> const vault::DerivedKey& { return *derived; }, new_data_key, rekeyed),
                      [&](const OwnerVault&) { return fate->writes_for(new_data_key); });
  if (!changed) return fail(changed.error());
  say(fate->full_access() && !fate->kept() ? "master password changed"
                                           : "master password changed; the agent key still works");
  say(rekeyed_text(rekeyed));
  if (fate->full_access() && !fate->kept()) note(fate->outcome_text());
  return kExitOk;
}

}  // namespace kestrune::keeper
