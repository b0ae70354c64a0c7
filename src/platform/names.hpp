// Names the platform layer makes up for its own files and objects. Used only inside src/platform/.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace kestrune::platform {

// `bytes` as lower-case hexadecimal.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// A fresh name beside `path` for the temporary file of an atomic write: the process id keeps
// processes apart, random noise keeps the writes of one process apart.
std::string temporary_path_for(const std::string& path, std::uint64_t process_id);

}  // namespace kestrune::platform
