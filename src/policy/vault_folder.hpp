// The folder that holds the vault and the files beside it, as both programs judge it before they
// touch anything there.
#pragma once
#include <optional>
#include <string>

namespace kestrune::policy {

// Why no program may work in the vault's folder, or nothing. A folder other users may write (and
// that lacks the sticky bit) lets them plant, swap or delete the files beside the vault.
std::optional<std::string> vault_folder_problem(const std::string& vault_path);

}  // namespace kestrune::policy
