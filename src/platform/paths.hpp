// Path texts: where the files beside the vault live. Pure text operations, no file access.
#pragma once
#include <string>
#include <string_view>

namespace kestrune::platform {

// The vault path with its final component's extension replaced by `file_name`
// ("vault.json" + "agent-config.json" gives "vault.agent-config.json"). An empty path, a bare
// root, or a path ending in ".." is returned unchanged.
std::string companion_path(std::string_view vault_path, std::string_view file_name);

// The directory that holds `path`: the text before its final component, or "." when there is none.
std::string directory_of(std::string_view path);

}  // namespace kestrune::platform
