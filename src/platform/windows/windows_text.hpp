// Helpers shared by the Windows implementation only: UTF-8 <-> wide texts and an owned handle.
#pragma once
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "text/utf16.hpp"

namespace kestrune::platform::windows {

// The wide form of UTF-8 `text` (ill-formed sequences become U+FFFD; texts from this program are
// valid UTF-8, so nothing is lost in practice).
inline std::wstring widen(std::string_view text) {
  const std::u16string units = text::lossy_utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

inline std::u16string as_utf16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

// UTF-8 of a wide text, or nothing when it holds an unpaired surrogate.
inline std::optional<std::string> narrow(std::wstring_view text) { return text::utf16_to_utf8(as_utf16(text)); }

// UTF-8 of a wide text, each unpaired surrogate replaced by U+FFFD.
inline std::string lossy_narrow(std::wstring_view text) { return text::lossy_utf16_to_utf8(as_utf16(text)); }

// Writes UTF-8 `text` to the console `handle` as UTF-16 (WriteConsoleW), which a console shows as
// it is whatever its code page; an ill-formed byte shows as U+FFFD. The wide copy is wiped, since
// "get" prints a value this way. False when the console does not take it.
bool write_console_text(HANDLE handle, std::string_view text);

// Closes the handle when it goes away; INVALID_HANDLE_VALUE and null both mean "none".
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Closes the handle held and holds `handle` instead.
  void reset(HANDLE handle) {
    close();
    handle_ = handle;
  }
  // Hands the handle over to the caller, who closes it.
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  // Closes now; false when closing failed (for a written file that can mean lost data).
  bool close() {
    const bool closed = !valid() || ::CloseHandle(handle_) != 0;
    handle_ = nullptr;
    return closed;
  }

 private:
  HANDLE handle_;
};

}  // namespace kestrune::platform::windows
