#include "platform/terminal.hpp"

#include <windows.h>

#include <optional>

#include "platform/windows/windows_text.hpp"

namespace kestrune::platform {
namespace {

using windows::OwnedHandle;

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

void write_all(HANDLE handle, std::string_view text) {
  if (is_console(handle)) {
    (void)windows::write_console_text(handle, text);
    return;
  }
  DWORD written = 0;
  ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

HANDLE open_console(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

// True iff standard input is not the console but the process has a console a person can type
// into. A console without a window (a process started with CREATE_NO_WINDOW, as hosts start their
// tools) has nobody to type into it: asking there would wait for ever.
bool console_beside_input() { return !is_console(::GetStdHandle(STD_INPUT_HANDLE)) && ::GetConsoleWindow() != nullptr; }

// Where a hidden line is read from and its prompt written to: standard input and standard error,
// or the console's own input and output.
class Terminal {
 public:
  Terminal()
      : own_input_(console_beside_input() ? open_console(L"CONIN$") : nullptr),
        own_output_(own_input_.valid() ? open_console(L"CONOUT$") : nullptr) {
    if (const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE); is_console(in)) {
      input_ = in;
      output_ = ::GetStdHandle(STD_ERROR_HANDLE);
    } else if (is_console(own_input_.get()) && own_output_.valid()) {
      input_ = own_input_.get();
      output_ = own_output_.get();
    }
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool available() const { return input_ != nullptr; }
  HANDLE input() const { return input_; }
  HANDLE output() const { return output_; }

 private:
  OwnedHandle own_input_;
  OwnedHandle own_output_;
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
};

// Turns the console's echo off for its lifetime; its own mode comes back whatever happens.
class EchoOff {
 public:
  explicit EchoOff(HANDLE console) : console_(console) {
    if (!::GetConsoleMode(console_, &saved_)) return;
    active_ = ::SetConsoleMode(console_, (saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT) != 0;
  }
  ~EchoOff() {
    if (active_) ::SetConsoleMode(console_, saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  HANDLE console_;
  DWORD saved_ = 0;
  bool active_ = false;
};

// The console delivers the line as UTF-16; it is read whole (the console's line buffer) and handed
// on as UTF-8, with every buffer that held it wiped.
bool read_line(std::string_view prompt, std::string& into, bool hidden) {
  into.clear();
  into.reserve(kMaxHiddenLine);
  const Terminal terminal;
  if (!terminal.available()) return false;
  std::wstring line;
  line.reserve(kMaxHiddenLine);
  bool ended = false;
  {
    // Echo goes off before the prompt shows, so nothing typed after it is ever echoed.
    std::optional<EchoOff> echo_off;
    if (hidden) echo_off.emplace(terminal.input());
    write_all(terminal.output(), prompt);
    wchar_t unit = 0;
    for (;;) {
      DWORD n = 0;
      if (!::ReadConsoleW(terminal.input(), &unit, 1, &n, nullptr) || n == 0) break;
      if (unit == L'\n') {
        ended = true;
        break;
      }
      if (line.size() == kMaxHiddenLine) break;
      line.push_back(unit);
    }
    unit = 0;
  }
  if (hidden) write_all(terminal.output(), "\r\n");  // the Enter the person typed was not echoed
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  std::string utf8 = ended ? windows::lossy_narrow(line) : std::string();
  ::SecureZeroMemory(line.data(), line.capacity() * sizeof(wchar_t));
  const bool fits = utf8.size() <= kMaxHiddenLine;
  if (ended && fits) into.append(utf8);
  ::SecureZeroMemory(utf8.data(), utf8.capacity());
  return ended && fits;
}

}  // namespace

bool terminal_available() { return Terminal().available(); }

bool read_hidden_line(std::string_view prompt, std::string& into) { return read_line(prompt, into, true); }
bool read_typed_line(std::string_view prompt, std::string& into) { return read_line(prompt, into, false); }

}  // namespace kestrune::platform
