// Libraries opened with dlopen when first needed rather than linked, so that the programs run where
// one is absent: a record of the library's functions, each typed by the library's own header and
// found once for the process's life.
#pragma once
#include <dlfcn.h>

#include <optional>

namespace kestrune::platform {

// Points `function` at the library's function `name`; true iff there is one. dlsym searches the
// library's own dependencies too.
template <class F>
bool find_function(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  return function != nullptr;
}

// The functions of the library `name`, filled in by `find_all` on the first call; nothing when the
// library or one of them is absent. One record type per library.
template <class Functions>
const Functions* run_time_library(const char* name, bool (*find_all)(void* library, Functions& functions)) {
  static const std::optional<Functions> loaded = [&]() -> std::optional<Functions> {
    void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    Functions functions;
    if (library == nullptr || !find_all(library, functions)) return std::nullopt;
    return functions;
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace kestrune::platform
