// The checks every secret request runs before it looks at the secret, in this order: the process
// that started us, then the agent's daily limit. The tool and the "get" command share them.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "policy/outcome.hpp"

namespace kestrune::policy {

// Nothing when both checks pass; otherwise process_denied with the check's text, or rate_limited
// with "daily limit exceeded ({count}/{limit})".
std::optional<Decision> check_caller(const std::string& vault_path, std::string_view agent);

}  // namespace kestrune::policy
