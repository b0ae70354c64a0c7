#include "platform/console.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/memory.hpp"
#include "platform/windows/windows_text.hpp"
#include "text/command_line.hpp"
#include "text/utf8.hpp"

namespace kestrune::platform {
namespace {

HANDLE standard_input() { return ::GetStdHandle(STD_INPUT_HANDLE); }

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// Console input arrives as UTF-16 and is handed on as UTF-8. What did not fit the caller's buffer
// waits here, and a high surrogate at the end of one read waits for its partner in the next.
struct ConsoleInput {
  std::string converted;
  std::wstring pending_high;
  bool ended = false;
};

ConsoleInput& console_input() {
  static ConsoleInput input;
  return input;
}

// Ctrl+Z (U+001A) typed at the console ends the input, as the C runtime's text mode has it: a
// console has no other way to say "end of input".
constexpr char kConsoleEnd = '\x1A';

bool fill_from_console(HANDLE handle, ConsoleInput& input) {
  wchar_t units[4096];
  DWORD n = 0;
  if (!::ReadConsoleW(handle, units, static_cast<DWORD>(std::size(units)), &n, nullptr)) return false;
  if (n == 0) {
    input.converted += windows::lossy_narrow(input.pending_high);  // a stray half of a pair
    input.pending_high.clear();
    input.ended = true;
    return true;
  }
  std::wstring text = std::move(input.pending_high);
  input.pending_high.clear();
  text.append(units, n);
  if (const wchar_t last = text.back(); last >= 0xD800 && last <= 0xDBFF) {
    input.pending_high.assign(1, last);
    text.pop_back();
  }
  std::string utf8 = windows::lossy_narrow(text);
  if (const std::size_t end = utf8.find(kConsoleEnd); end != std::string::npos) {
    utf8.resize(end);
    input.ended = true;
  }
  input.converted += utf8;
  return true;
}

std::optional<std::size_t> read_console(HANDLE handle, std::span<char> buffer) {
  ConsoleInput& input = console_input();
  while (input.converted.empty() && !input.ended) {
    if (!fill_from_console(handle, input)) return std::nullopt;
  }
  const std::size_t n = std::min(buffer.size(), input.converted.size());
  std::memcpy(buffer.data(), input.converted.data(), n);
  input.converted.erase(0, n);
  return n;
}

UINT saved_output_code_page = 0;

void restore_output_code_page() { ::SetConsoleOutputCP(saved_output_code_page); }

}  // namespace

// Binary mode everywhere: the C runtime's text mode would add a CR before every LF written and
// drop CRs read. SIGPIPE does not exist here; a write to a closed pipe fails with an error instead.
// A console shows the UTF-8 output as it is meant while this process runs.
void prepare_process() {
  ::_setmode(_fileno(stdin), _O_BINARY);
  ::_setmode(_fileno(stdout), _O_BINARY);
  ::_setmode(_fileno(stderr), _O_BINARY);
  if (is_console(::GetStdHandle(STD_OUTPUT_HANDLE)) || is_console(::GetStdHandle(STD_ERROR_HANDLE))) {
    saved_output_code_page = ::GetConsoleOutputCP();
    if (saved_output_code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) std::atexit(restore_output_code_page);
  }
}

// The C runtime's own argv went through the ANSI code page; the wide command line keeps every
// character, so it is split here by the same rules.
std::expected<std::vector<std::string>, std::size_t> program_arguments(int, char**) {
  const wchar_t* line = ::GetCommandLineW();
  return text::command_line_arguments(line == nullptr ? std::u16string() : windows::as_utf16(line));
}

std::optional<std::size_t> read_standard_input(std::span<char> buffer) {
  const HANDLE handle = standard_input();
  if (is_console(handle)) return read_console(handle, buffer);
  DWORD n = 0;
  if (::ReadFile(handle, buffer.data(), static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30)), &n,
                 nullptr)) {
    return n;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;  // the writer closed its end
  return std::nullopt;
}

bool standard_input_waiting() {
  const HANDLE handle = standard_input();
  if (is_console(handle)) return !console_input().converted.empty();
  switch (::GetFileType(handle)) {
    case FILE_TYPE_PIPE: {
      DWORD available = 0;
      // A closed pipe fails here; a read would then return the end at once, which counts.
      if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) return true;
      return available > 0;
    }
    case FILE_TYPE_DISK: return true;  // a file never makes a read wait
    default: return false;
  }
}

bool standard_input_is_terminal() { return is_console(standard_input()); }

bool windows::write_console_text(HANDLE handle, std::string_view text) {
  if (text.empty()) return true;
  const int bytes = static_cast<int>(std::min<std::size_t>(text.size(), 1u << 30));
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
  if (units <= 0) return false;
  std::vector<wchar_t, WipingAllocator<wchar_t>> wide(static_cast<std::size_t>(units));
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, wide.data(), units);
  // In pieces: older consoles refuse one write of more than about 64 KiB.
  constexpr DWORD kPiece = 8192;
  for (std::size_t at = 0; at < wide.size();) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, kPiece));
    if (!::WriteConsoleW(handle, wide.data() + at, piece, &written, nullptr) || written == 0) return false;
    at += written;
  }
  return true;
}

namespace {

// What a console was last given of a character split between two writes (a child's output
// relayed by "run" arrives in pieces), which waits for its rest.
WipedText& held_back(DWORD which) {
  static WipedText output, error;
  return which == STD_OUTPUT_HANDLE ? output : error;
}

bool write_all(DWORD which, std::string_view bytes) {
  const HANDLE handle = ::GetStdHandle(which);
  if (is_console(handle)) {
    WipedText& held = held_back(which);
    WipedText text = held;
    text.append(bytes);
    const std::size_t complete = text::utf8_complete_length(text);
    held.assign(text, complete);
    return windows::write_console_text(handle, std::string_view(text).substr(0, complete));
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool write_standard_output(std::string_view bytes) { return write_all(STD_OUTPUT_HANDLE, bytes); }

bool write_standard_error(std::string_view bytes) { return write_all(STD_ERROR_HANDLE, bytes); }

}  // namespace kestrune::platform
