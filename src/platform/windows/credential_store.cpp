// Credential Manager: one generic credential per vault, "kestrune-mcp:{absolute vault path}",
// holding the key's bytes, kept for the user on this computer.
#include "platform/credential_store.hpp"

#include <windows.h>
#include <wincred.h>

#include "platform/files.hpp"
#include "platform/windows/windows_text.hpp"

namespace kestrune::platform {
namespace {

constexpr std::string_view kTargetPrefix = "kestrune-mcp:";

std::wstring target_of(const std::string& vault_path) {
  return windows::widen(std::string(kTargetPrefix) + vault_path);
}

constexpr std::string_view kStoreName = "Windows Credential Manager";

std::string refused_text() {
  return std::string(kStoreName) + " refused: " + os_error_text(static_cast<int>(::GetLastError()));
}

}  // namespace

std::string_view credential_store_name() { return kStoreName; }

std::expected<WipedText, NoStoredKey> load_stored_key(const std::string& vault_path) {
  const std::wstring target = target_of(vault_path);
  CREDENTIALW* credential = nullptr;
  if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    if (::GetLastError() == ERROR_NOT_FOUND) {
      return std::unexpected(
          NoStoredKey{NoStoredKey::Kind::kNone, std::string(kStoreName) + " holds no agent key for " + vault_path});
    }
    return std::unexpected(NoStoredKey{NoStoredKey::Kind::kRefused, refused_text()});
  }
  WipedText key;
  key.reserve(std::max<std::size_t>(credential->CredentialBlobSize, 32));  // on the heap, wiped when it goes
  key.append(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
  wipe(credential->CredentialBlob, credential->CredentialBlobSize);
  ::CredFree(credential);
  return key;
}

std::expected<void, std::string> store_key(const std::string& vault_path, std::string_view key) {
  std::wstring target = target_of(vault_path);
  std::wstring user = L"kestrune-mcp";
  WipedText blob;
  blob.reserve(std::max<std::size_t>(key.size(), 32));
  blob.append(key);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  // This user on this computer only: the key does not roam to other machines with the profile.
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.UserName = user.data();
  if (!::CredWriteW(&credential, 0)) return std::unexpected(refused_text());
  return {};
}

std::expected<bool, std::string> forget_stored_key(const std::string& vault_path) {
  const std::wstring target = target_of(vault_path);
  if (::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return true;
  if (::GetLastError() == ERROR_NOT_FOUND) return false;
  return std::unexpected(refused_text());
}

}  // namespace kestrune::platform
