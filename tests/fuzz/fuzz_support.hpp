// What the fuzz targets share: a folder that lives as long as the process, the fixed secrets
// their fixtures are made with, and the check that stops a run when a property fails.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::fuzzing {

// The secrets of the fixtures in the corpora (made by kestrune-fuzz-seeds with the fuzz build's cheap
// derivation, so only this build opens them).
inline constexpr std::string_view kPassword = "fuzz-pass";
inline constexpr std::string_view kAgentKey = "fuzz-agent-key";
inline constexpr std::string_view kAuditMaterial = "kestrune-audit-v1|fuzz|fuzz|/fuzz/vault.json";

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// "vault.json" in a private temporary folder that lasts the whole run; the files beside it are
// its companion paths.
const std::string& vault_path();

// The companion file `file_name` beside vault_path().
std::string beside_vault(std::string_view file_name);

// Replaces the file at `path` with `bytes`, or removes it when `bytes` is empty; aborts when that
// fails, since every later input would test nothing.
void put_file(const std::string& path, std::string_view bytes);

// Stops the run unless `error` is free of the input: error texts name a problem and its place,
// never bytes of what was read. The check looks for the marker characters "#@%$", which no
// error wording holds; only a repeated key may be named.
void check_no_excerpt(std::string_view error);

// Stops the run with `what` on standard error: the input broke a property of the code.
[[noreturn]] void fail(std::string_view what);

}  // namespace kestrune::fuzzing
