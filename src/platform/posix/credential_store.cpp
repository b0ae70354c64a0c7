// The Secret Service through libsecret, opened with dlopen on first use rather than linked: the
// portable server needs nothing but the C library, and a machine without libsecret (a server, a
// container) has simply no store. The function types come from libsecret's own header.
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/env.hpp"
#include "platform/posix/run_time_library.hpp"

namespace kestrune::platform {
namespace {

constexpr const char* kLibraryName = "libsecret-1.so.0";
constexpr const char* kVaultAttribute = "vault";
constexpr const char* kBusVariable = "DBUS_SESSION_BUS_ADDRESS";
constexpr std::string_view kLabelPrefix = "kestrune-mcp agent key for ";
constexpr std::string_view kStoreName = "the Secret Service";
constexpr std::string_view kLockedText =
    "the Secret Service's default keyring is locked (unlock it: log in to the desktop, or open it in your keyring "
    "manager; kestrune-vault agent-key --print shows a key instead)";

// The program's schema: entries are found by the vault's path alone.
const SecretSchema kSchema = {
    "kestrune-mcp",
    SECRET_SCHEMA_NONE,
    {{kVaultAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};

struct Libsecret {
  decltype(&secret_password_store_sync) store = nullptr;
  decltype(&secret_password_lookup_nonpageable_sync) lookup = nullptr;
  decltype(&secret_password_clear_sync) clear = nullptr;
  decltype(&secret_password_free) free_password = nullptr;
  decltype(&secret_service_get_sync) service = nullptr;
  decltype(&secret_collection_for_alias_sync) collection_for_alias = nullptr;
  decltype(&secret_collection_get_locked) collection_locked = nullptr;
  decltype(&g_object_unref) unref = nullptr;
  decltype(&g_error_free) free_error = nullptr;
};

// g_error_free and g_object_unref come with libsecret's own dependencies, GLib and GObject.
bool find_all(void* library, Libsecret& l) {
  return find_function(library, "secret_password_store_sync", l.store) &&
         find_function(library, "secret_password_lookup_nonpageable_sync", l.lookup) &&
         find_function(library, "secret_password_clear_sync", l.clear) &&
         find_function(library, "secret_password_free", l.free_password) &&
         find_function(library, "secret_service_get_sync", l.service) &&
         find_function(library, "secret_collection_for_alias_sync", l.collection_for_alias) &&
         find_function(library, "secret_collection_get_locked", l.collection_locked) &&
         find_function(library, "g_object_unref", l.unref) && find_function(library, "g_error_free", l.free_error);
}

const Libsecret* libsecret() { return run_time_library(kLibraryName, find_all); }

std::string not_asked(std::string_view why) {
  return std::string(kStoreName) + " could not be asked: " + std::string(why);
}

// A path as a D-Bus address writes it: bytes outside [-0-9A-Za-z_/.*] as %xx.
std::string address_of(const std::string& socket) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string address = "unix:path=";
  for (const char c : socket) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (plain || (c != '\0' && std::strchr("-_/.*", c) != nullptr)) {
      address += c;
    } else {
      address += '%';
      address += kHex[byte >> 4];
      address += kHex[byte & 15];
    }
  }
  return address;
}

// True iff `path` is a socket of this user's in a folder of this user's (or root's) that nobody
// else may write: a bus another user set up there would be handed the agent key.
bool is_own_socket(const std::string& path) {
  struct stat socket {};
  struct stat folder {};
  const std::string parent = path.substr(0, path.rfind('/'));
  return ::lstat(path.c_str(), &socket) == 0 && S_ISSOCK(socket.st_mode) && socket.st_uid == ::getuid() &&
         ::stat(parent.empty() ? "/" : parent.c_str(), &folder) == 0 &&
         (folder.st_uid == ::getuid() || folder.st_uid == 0) && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The session bus: DBUS_SESSION_BUS_ADDRESS, or where the desktop puts it when that is not set,
// which is then set for this process (GLib, which libsecret talks through, would look only in
// ~/.cache without XDG_RUNTIME_DIR, and would otherwise try to start a bus of its own). Why there
// is none, or nothing. The environment is the process's: the first ask comes as the vault is
// opened, at start, before any thread of ours asks a store.
std::optional<std::string> no_session_bus() {
  if (const auto given = env_var(kBusVariable); given && !given->empty()) return std::nullopt;
  const auto runtime = env_var("XDG_RUNTIME_DIR");
  const std::string socket = runtime && !runtime->empty()
                                 ? *runtime + "/bus"
                                 : "/run/user/" + std::to_string(static_cast<unsigned long>(::getuid())) + "/bus";
  if (!is_own_socket(socket)) {
    return not_asked("no session bus (" + std::string(kBusVariable) + " is not set, and " + socket +
                     " is no session bus of yours)");
  }
  static std::mutex setting;
  const std::lock_guard lock(setting);
  ::setenv(kBusVariable, address_of(socket).c_str(), 0);
  return std::nullopt;
}

// The store's error as text, freed.
std::string error_text(const Libsecret& l, GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "no answer";
  if (error != nullptr) l.free_error(error);
  return text;
}

// Returns true iff the default collection, where keys are stored, is there and locked. Asking
// does not unlock it: no prompt is shown.
bool default_collection_locked(const Libsecret& l) {
  GError* error = nullptr;
  SecretService* service = l.service(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) {
    (void)error_text(l, error);
    return false;
  }
  SecretCollection* collection =
      l.collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  const bool locked = collection != nullptr && l.collection_locked(collection) != FALSE;
  if (collection != nullptr) l.unref(collection);
  if (error != nullptr) (void)error_text(l, error);
  l.unref(service);
  return locked;
}

// What the store's failure means to the person: locked when its keyring is, else its own text.
std::string failure_text(const Libsecret& l, GError* error) {
  const std::string text = error_text(l, error);
  if (default_collection_locked(l)) return std::string(kLockedText);
  return std::string(kStoreName) + " refused: " + text;
}

// libsecret and a Secret Service that answers on the session bus, or why there are none (a bus
// named but not there is no store, not a refusal).
std::expected<const Libsecret*, std::string> store() {
  const Libsecret* l = libsecret();
  if (l == nullptr) return std::unexpected(not_asked(std::string(kLibraryName) + " is not installed"));
  if (auto why = no_session_bus()) return std::unexpected(std::move(*why));
  GError* error = nullptr;
  SecretService* service = l->service(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) {
    return std::unexpected(
        not_asked(error_text(*l, error) + " (session bus " + env_var(kBusVariable).value_or("") + ")"));
  }
  if (error != nullptr) (void)error_text(*l, error);
  l->unref(service);  // libsecret keeps its own reference: the next ask finds it
  return l;
}

}  // namespace

std::string_view credential_store_name() { return kStoreName; }

std::expected<WipedText, NoStoredKey> load_stored_key(const std::string& vault_path) {
  const auto l = store();
  if (!l) return std::unexpected(NoStoredKey{NoStoredKey::Kind::kNoStore, l.error()});
  GError* error = nullptr;
  // Non-pageable: the key is never written to swap on its way here.
  gchar* found = (*l)->lookup(&kSchema, nullptr, &error, kVaultAttribute, vault_path.c_str(), nullptr);
  if (error != nullptr) {
    std::string text = failure_text(**l, error);
    const auto kind = text == kLockedText ? NoStoredKey::Kind::kLocked : NoStoredKey::Kind::kRefused;
    return std::unexpected(NoStoredKey{kind, std::move(text)});
  }
  if (found == nullptr) {
    // A locked keyring is searched as if it were empty (the prompt to unlock it failed or was
    // dismissed): said as what it is, not as a missing key.
    if (default_collection_locked(**l))
      return std::unexpected(NoStoredKey{NoStoredKey::Kind::kLocked, std::string(kLockedText)});
    return std::unexpected(
        NoStoredKey{NoStoredKey::Kind::kNone, std::string(kStoreName) + " holds no agent key for " + vault_path});
  }
  WipedText key;
  key.reserve(std::max<std::size_t>(std::strlen(found), 32));  // on the heap, wiped when it goes
  key.append(found);
  (*l)->free_password(found);  // wipes it
  return key;
}

std::expected<void, std::string> store_key(const std::string& vault_path, std::string_view key) {
  const auto l = store();
  if (!l) return std::unexpected(l.error());
  WipedText password;
  password.reserve(std::max<std::size_t>(key.size() + 1, 32));
  password.append(key);
  const std::string label = std::string(kLabelPrefix) + vault_path;
  GError* error = nullptr;
  const gboolean stored = (*l)->store(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
                                      &error, kVaultAttribute, vault_path.c_str(), nullptr);
  if (!stored || error != nullptr) return std::unexpected(failure_text(**l, error));
  return {};
}

std::expected<bool, std::string> forget_stored_key(const std::string& vault_path) {
  const auto l = store();
  if (!l) return std::unexpected(l.error());
  GError* error = nullptr;
  const gboolean removed = (*l)->clear(&kSchema, nullptr, &error, kVaultAttribute, vault_path.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(failure_text(**l, error));
  return removed != FALSE;
}

}  // namespace kestrune::platform
