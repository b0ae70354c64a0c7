// Libraries loaded when first needed rather than linked, as on POSIX (posix/run_time_library.hpp):
// the programs start without the user-interface libraries they may never use, and a function a
// system lacks is found missing at run time, where a fallback can take over, instead of stopping
// the program from starting. A record of the library's functions, each typed by the system's own
// header, found once for the process's life.
#pragma once
#include <windows.h>

#include <optional>

namespace kestrune::platform {

// Points `function` at the library's function `name`; true iff there is one.
template <class F>
bool find_function(HMODULE library, const char* name, F& function) {
  // Through void(*)(), the one function type any other may be cast to without a warning.
  function = reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(library, name)));
  return function != nullptr;
}

// The functions of the system library `name`, filled in by `find_all` on the first call; nothing
// when the library is absent or `find_all` says too few were found. One record type per library.
template <class Functions>
const Functions* run_time_library(const wchar_t* name, bool (*find_all)(HMODULE library, Functions& functions)) {
  static const std::optional<Functions> loaded = [&]() -> std::optional<Functions> {
    // From the system folder only, never a copy planted in the current or the program's folder; a
    // side-by-side version that the program's manifest asks for still comes first.
    const HMODULE library = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    Functions functions{};
    if (library == nullptr || !find_all(library, functions)) return std::nullopt;
    return functions;
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace kestrune::platform
