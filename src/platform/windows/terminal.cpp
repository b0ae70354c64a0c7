#include "platform/terminal.hpp"

#include <windows.h>

#include "platform/windows/windows_text.hpp"

namespace kestrune::platform {
namespace {

void write_error_stream(std::string_view text) {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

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

}  // namespace

// The console delivers the line as UTF-16; it is read whole (the console's line buffer) and handed
// on as UTF-8, with every buffer that held it wiped.
bool read_hidden_line(std::string_view prompt, std::string& into) {
  into.clear();
  into.reserve(kMaxHiddenLine);
  const HANDLE console = ::GetStdHandle(STD_INPUT_HANDLE);
  std::wstring line;
  line.reserve(kMaxHiddenLine);
  bool ended = false;
  {
    // Echo goes off before the prompt shows, so nothing typed after it is ever echoed.
    EchoOff echo_off(console);
    write_error_stream(prompt);
    wchar_t unit = 0;
    for (;;) {
      DWORD n = 0;
      if (!::ReadConsoleW(console, &unit, 1, &n, nullptr) || n == 0) break;
      if (unit == L'\n') {
        ended = true;
        break;
      }
      if (line.size() == kMaxHiddenLine) break;
      line.push_back(unit);
    }
    unit = 0;
  }
  write_error_stream("\r\n");  // the Enter the person typed was not echoed
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  std::string utf8 = ended ? windows::lossy_narrow(line) : std::string();
  ::SecureZeroMemory(line.data(), line.capacity() * sizeof(wchar_t));
  const bool fits = utf8.size() <= kMaxHiddenLine;
  if (ended && fits) into.append(utf8);
  ::SecureZeroMemory(utf8.data(), utf8.capacity());
  return ended && fits;
}

}  // namespace kestrune::platform
