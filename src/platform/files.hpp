// Whole-file reading and the one atomic whole-file write that every writer in the system uses.
#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace kestrune::platform {

// The operating system's text for an error number, in the form "{message} (os error {n})".
std::string os_error_text(int error_number);

// Text returned by read_text_file for a file that is not valid UTF-8.
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

// Reads the whole file. Fails with the system's error text, or kNotUtf8Text.
std::expected<std::string, std::string> read_text_file(const std::string& path);

// Replaces the file's whole content so that a reader, or a crash, sees the old file or the new
// one and never a torn one: writes a temporary file beside the target, flushes it to disk and
// renames it over the target. New files are readable and writable by the owner only.
// Fails with the system's error text.
std::expected<void, std::string> write_file_atomic(const std::string& path, std::string_view bytes);

// Returns true iff something exists at `path` (a file, a folder, anything).
bool path_exists(const std::string& path);

// Deletes the file. Fails with the system's error text.
std::expected<void, std::string> remove_file(const std::string& path);

}  // namespace kestrune::platform
