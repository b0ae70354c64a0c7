// Which vault the approver answers for: --vault, else KESTRUNE_VAULT, else the vault file the
// person chose in its file dialog before (remembered for their account). The approver starts at
// login or from the Start menu, with no console to say anything on: a vault that names nothing
// is refused in a dialog that offers to choose the file, never a silent watch of nothing.
#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::approver {

// The setting under which the chosen vault is remembered.
inline constexpr std::string_view kVaultSetting = "Vault";
inline constexpr std::string_view kChooseQuestion =
    "Choose the vault file now? The approver remembers it for your account.";
inline constexpr std::string_view kChooseTitle = "Choose your vault file";

struct VaultSources {
  std::optional<std::string> argument;     // --vault
  std::optional<std::string> environment;  // KESTRUNE_VAULT
  std::optional<std::string> remembered;   // chosen before
};

// The vault of the first source that is given, when `is_vault_file` finds a file there; else why
// there is none, naming where the path came from (the text of the refusing dialog).
std::expected<std::string, std::string> approver_vault(const VaultSources& sources,
                                                       const std::function<bool(const std::string&)>& is_vault_file);

}  // namespace kestrune::approver
