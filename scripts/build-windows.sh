#!/bin/sh
# Builds the Windows executables (x86-64, statically linked) with Debian's mingw-w64 into
# build-windows/, installing what is missing first. The libraries built for Windows are kept in
# build-windows/deps, so a second run only rebuilds the project. The last line of output is the
# path of kestrune-mcp.exe.
# KESTRUNE_WINDOWS_TESTS=ON also builds the test executables (build-windows/tests/test_*.exe), which
# the test command then runs under wine.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
out="$root/build-windows"
deps="$out/deps"
work="$out/deps-build"
host=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64.cmake"
jobs=$(nproc)

# Runs a step quietly; on failure shows the end of what it printed.
quiet() {
  if ! "$@" >"$out/step.log" 2>&1; then
    tail -n 80 "$out/step.log" >&2
    echo "build-windows: failed: $*" >&2
    exit 1
  fi
}

sh scripts/install-deps.sh

mkdir -p "$deps/include" "$work"

# libsodium from Debian's own source package, built as a static library for the Windows host.
if [ ! -f "$deps/lib/libsodium.a" ]; then
  if ! apt-get source --print-uris libsodium >/dev/null 2>&1; then
    # A deb-src entry for the same package source as the machine's own binary packages.
    src=/etc/apt/sources.list.d/kestrune-deb-src.sources
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$src"
    else
      grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "${src%.sources}.list"
    fi
    apt-get update -qq
  fi
  rm -rf "$work/sodium" && mkdir -p "$work/sodium"
  (cd "$work/sodium" && quiet apt-get source libsodium)
  sodium_src=$(find "$work/sodium" -mindepth 1 -maxdepth 1 -type d -name 'libsodium-*' | head -n 1)
  # autoreconf rather than the project's autogen script, which downloads files.
  (cd "$sodium_src" && quiet autoreconf -fi &&
    quiet ./configure --host=$host --disable-shared --enable-static --prefix="$deps" &&
    quiet make -j"$jobs" && quiet make install)
  rm -rf "$work/sodium"
fi

# GoogleTest from Debian's source tree, with the same compiler.
if [ ! -f "$deps/lib/libgtest.a" ]; then
  quiet cmake -S /usr/src/googletest -B "$work/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_GMOCK=OFF
  quiet cmake --build "$work/googletest" -j"$jobs"
  quiet cmake --install "$work/googletest"
fi

# nlohmann-json is headers only: Debian's, copied so that no other host header is on the path.
[ -d "$deps/include/nlohmann" ] || cp -r /usr/include/nlohmann "$deps/include/"

tests=${KESTRUNE_WINDOWS_TESTS:-OFF}
# Test executables left from an earlier build must not be run as if current.
[ "$tests" = ON ] || rm -f "$out"/tests/test_*.exe
quiet cmake -S "$root" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$deps" \
  -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_TESTS="$tests"
quiet cmake --build "$out" -j"$jobs"
echo "$out/kestrune-mcp.exe"
