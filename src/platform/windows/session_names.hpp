// Names of the objects that processes of one logon session share about one vault (the files lock,
// the approver lock). Used only inside src/platform/windows/.
#pragma once
#include <string>
#include <string_view>

namespace kestrune::platform::windows {

// "Local\{prefix}{digest}": a digest of `path`'s full path in upper case, so that every spelling
// of one vault ("keys\v.json", "C:\Keys\v.json", "c:/keys/../keys/v.json") meets the same object.
// "Local\" keeps it to this logon session, where another user's processes cannot open it. Empty
// when the full path cannot be had.
std::string session_object_name(const std::string& path, std::string_view prefix);

}  // namespace kestrune::platform::windows
