// The vault as its owner opens it: with the master password only (an agent key never opens it
// here), checked against the file before anything else is asked, and changed under the lock of the
// vault's folder in one atomic replacement.
//
// The lock is never held while a key is derived (64 MiB, three passes): kestrune-mcp processes
// wait for the same lock to record their answers. The password's key is derived from the salt
// when the vault is opened, the change is prepared on the vault as it was read, and the lock is
// taken only to read the file again, merge and write.
#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/keys.hpp"
#include "vault/secret_bytes.hpp"
#include "vault/vault_document.hpp"

namespace kestrune::keeper {

inline constexpr std::string_view kWrongPasswordText = "wrong master password";
// How often the password is asked at a terminal before the command gives up.
inline constexpr int kPasswordTries = 3;

struct OwnerVault {
  vault::VaultDocument document;
  vault::SecretKey data_key;
};

// Changes the opened vault in memory, or says why not (then nothing is written). It may run twice:
// once on the vault as it was opened and, when the file changed meanwhile, again under the lock on
// the file as it is then; each run must start from what it is given.
using VaultChange = std::function<std::expected<void, std::string>(OwnerVault&)>;

// A file beside the vault that changes together with it.
struct FileWrite {
  std::string path;
  std::optional<std::string> text;  // nothing: the file is removed
};

// Called under the lock with the vault as it is about to be written (or as it is, when the vault
// itself does not change): the other files that change with it, or why nothing may be written.
// Like a VaultChange it may run twice and must start from what it is given.
using WritesAlong = std::function<std::expected<std::vector<FileWrite>, std::string>(const OwnerVault&)>;

class OwnerSession {
 public:
  // Reads the vault, then takes the master password (KESTRUNE_PASSWORD, tried once, or asked at
  // the terminal up to kPasswordTries times) and checks it against the file. Errors: "no vault at
  // {path} (create one with: kestrune-vault create --vault {path})" when there is no file (before
  // any password is asked); "read vault: ..." and "parse vault: ..." as the server reports them;
  // kWrongPasswordText; the password source's own texts (secret_input.hpp).
  static std::expected<OwnerSession, std::string> open(const std::string& vault_path);

  // The vault as it was read and unlocked.
  const OwnerVault& opened() const { return vault_; }
  // Returns true iff `vault` is this session's own (opened(), as changed): what change() gives a
  // WritesAlong when the file did not change meanwhile, so that work prepared on opened() before
  // the lock still holds under it.
  bool is_own(const OwnerVault& vault) const { return &vault == &vault_; }
  // The same, taken out of a session that will change nothing.
  OwnerVault release() && { return std::move(vault_); }

  // Applies `change` and replaces the file atomically, under the folder's lock: the change is made
  // on the vault as opened (opened() then shows it), and written as it is when the file is still
  // the same under the lock; otherwise it is made again there on the file as it is now. When the
  // password's salt changed meanwhile (passwd), the lock is let go, the key derived again for the
  // new salt, and the change tried once more. A failing change writes nothing. Call it once.
  // `along` names the files that change with the vault under the same lock: they are written
  // after the vault, by write_together. An empty `change` leaves the vault file as it is and
  // writes only those.
  std::expected<void, std::string> change(const VaultChange& change, const WritesAlong& along = {});

  // The password's key and salt that the vault as opened, or as last changed, is wrapped under:
  // a change that wraps a new data key (rekey) wraps it under this, with no derivation.
  const vault::DerivedKey& password_key() const { return key_; }

 private:
  OwnerSession(std::string vault_path, vault::SecretText password, vault::DerivedKey key, std::string text,
               OwnerVault vault)
      : vault_path_(std::move(vault_path)),
        password_(std::move(password)),
        key_(std::move(key)),
        text_(std::move(text)),
        vault_(std::move(vault)) {}

  // Takes in `text` (the file's whole text) when the held key opens it, deriving a new key first
  // when its salt is not the one the held key was derived with.
  std::expected<void, std::string> take_in(std::string text);
  // Under the lock: the vault (when `change` was given) and the files `along` names for it.
  std::expected<void, std::string> commit(const OwnerVault& changed, bool vault_changed, const WritesAlong& along);

  std::string vault_path_;
  vault::SecretText password_;  // kept to derive again if passwd changes the salt meanwhile
  vault::DerivedKey key_;       // from password_ and the salt of text_
  std::string text_;            // the file as it was read: the change is prepared against it
  OwnerVault vault_;
};

// Writes a companion or vault file whole, atomically: "write {path}: {system text}".
std::expected<void, std::string> write_whole(const std::string& path, std::string_view text);

// Writes (or removes) the files in order, having first read what each holds, so that a file that
// cannot be read fails before anything is written. When one write fails, the files already
// written get back what they held: the files stay as they were, a failed change leaves the old
// agent key working. Errors: "read {path}: ...", the failing write's text (and, should putting a
// file back fail too, that file's text after it).
std::expected<void, std::string> write_together(const std::vector<FileWrite>& writes);

}  // namespace kestrune::keeper
