// Facts about the process that started this one, for the parent-process check.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrune::platform {

struct ParentProcess {
  std::string name;  // executable file name without directory; may be empty
  std::string path;  // full executable path; may be empty
};

// The parent's name and path, or nothing when the parent cannot be found (no parent id, or
// neither its name nor its path can be read). On Linux the path is the target of
// /proc/<ppid>/exe and the name its final component, falling back to /proc/<ppid>/comm. On Windows
// the name is the parent's entry in a Toolhelp32 process snapshot and the path comes from
// QueryFullProcessImageNameW; either may be empty.
std::optional<ParentProcess> parent_process();

// The nearest ancestor for which `skip` is false, found by the same means as parent_process: the
// parent first, then its parent, and so on (at most 64 steps, so a loop in a broken process table
// ends). Nothing when the chain breaks before such a process is found.
std::optional<ParentProcess> nearest_ancestor(const std::function<bool(const ParentProcess&)>& skip);

// The name and path of the process `id`, found by the same means, or nothing when neither can be
// read (it has ended, or it is not ours to look at).
std::optional<ParentProcess> describe_process(std::int64_t id);

// The full path of this running program's own file, or the empty text when it cannot be had.
std::string own_program_path();

}  // namespace kestrune::platform
