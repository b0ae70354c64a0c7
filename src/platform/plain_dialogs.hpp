// The plain dialogs of a program that has no console (the Windows approver): a message with OK, a
// question with Yes and No, and the system's dialog to choose a file. Windows only; elsewhere each
// says there is none (the approver there is `watch --dialog`, which asks through pinentry).
#pragma once
#include <expected>
#include <optional>
#include <string>

namespace kestrune::platform {

enum class MessageKind { kInformation, kError };

// Shows `text` with an OK button until the person closes it; the error says why nothing showed.
std::expected<void, std::string> show_message(const std::string& title, const std::string& text, MessageKind kind);

// Asks `text` with Yes and No (No the default, as is closing it): true for Yes.
std::expected<bool, std::string> ask_yes_no(const std::string& title, const std::string& text);

// The system's dialog for choosing an existing file, showing files named `pattern` ("*.json",
// described as `kind`) and all files: the chosen file's full path, nothing when the person cancelled.
std::expected<std::optional<std::string>, std::string> choose_file(const std::string& title, const std::string& kind,
                                                                   const std::string& pattern);

}  // namespace kestrune::platform
