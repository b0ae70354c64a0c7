// Who and where the program runs, as the system itself tells it, and the one full spelling of a
// path: what binds the audit log's key to this user, this computer and this vault whichever way a
// process was started.
#pragma once
#include <optional>
#include <string>

namespace kestrune::platform {

// The account the process runs as: on Linux the login name of the real user id in the user
// database, on Windows the account's user name (GetUserNameW). Nothing when the system has none.
std::optional<std::string> login_user_name();

// This computer's name: on Linux the host name, on Windows the NetBIOS computer name
// (GetComputerNameW). Nothing when the system has none.
std::optional<std::string> computer_name();

// `path` made absolute against the working folder and normalised: every existing folder on the
// way resolved as the file system has it ("." and ".." gone, links followed, and on Windows each
// name spelled as the file system spells it, case and long names included), the rest normalised
// as text. The last name is not followed when it is a link, since the files beside it are made
// from the name as given; on Windows it takes the spelling of the file there, if there is one.
// The path as given when not even the working folder can be had.
std::string full_path(const std::string& path);

}  // namespace kestrune::platform
