// Names the platform layer makes up for its own files and objects. Used only inside src/platform/.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::platform {

// `bytes` as lower-case hexadecimal.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// A fresh name beside `path` for the temporary file of an atomic write: the process id keeps
// processes apart, random noise keeps the writes of one process apart.
std::string temporary_path_for(const std::string& path, std::uint64_t process_id);

// True iff `file_name` (a name, no folder) has the form temporary_path_for gives:
// "{name}.tmp-{decimal process id}-{12 lower-case hex digits}".
bool is_temporary_name(std::string_view file_name);

// How long a temporary file must have been left unchanged before another write may take it for a
// crashed writer's. The lock (POSIX) or the exclusive handle (Windows) a live writer holds is the
// proof; the age covers the moments that proof cannot: between making the file and locking it,
// and on Windows between closing the file and renaming it (retries included, about a second).
inline constexpr std::int64_t kAbandonedTemporarySeconds = 60;

// Removes the temporary file at `path` when it is provably a crashed writer's: a regular file of
// this user (not a link), unchanged for kAbandonedTemporarySeconds, and held by no live writer.
// True iff it was removed. One implementation per system (files.cpp).
bool remove_if_abandoned(const std::string& path);

// Removes every abandoned temporary file in the folder of `path` (remove_if_abandoned), so that a
// crashed write's full copy of a file does not stay on disk. Errors are ignored: the write it
// follows has already succeeded.
void remove_abandoned_temporaries_beside(const std::string& path);

}  // namespace kestrune::platform
