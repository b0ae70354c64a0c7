// What this process can reach, as "doctor" asks it from an agent's side: which paths it may read
// or write, and whether a terminal of the person's is its own.
#pragma once
#include <string>
#include <vector>

namespace kestrune::platform {

// True iff this process may read `path`.
bool may_read(const std::string& path);
// True iff this process may write `path`, or, when it does not exist, create it (its nearest
// folder that exists may be written). A read-only mount counts as not writable.
bool may_write(const std::string& path);
// True iff this process has a controlling terminal it can open (POSIX: /dev/tty), into which it
// could type as the person does (TIOCSTI) and read what is typed there.
bool controlling_terminal_reachable();
// The names in `folder`, or none when it cannot be read.
std::vector<std::string> folder_names(const std::string& folder);

}  // namespace kestrune::platform
