// The console window a program may have been given. A console made for the program alone (started
// from Explorer or a shortcut) closes when the program ends, and what it printed with it; one the
// program shares (a Command Prompt's) stays open. A Windows program without a console (the
// approver) may have no standard streams at all.
#pragma once
#include <string_view>

namespace kestrune::platform {

// True iff this process's console was made for it alone and its standard input is that console,
// so that a person can press a key there. Never on POSIX systems, where a terminal outlives the
// programs it runs.
bool console_is_own();

// Writes `prompt` to standard error and waits until a key is pressed at the console (returns at
// once when the console is gone).
void wait_for_key_press(std::string_view prompt);

// True iff standard output, or standard error, leads somewhere: a console, a file or a pipe.
bool standard_output_attached();
bool standard_error_attached();

}  // namespace kestrune::platform
