#!/bin/sh
# Builds the Windows executables (x86-64, statically linked) with Debian's mingw-w64 into
# build-windows/, installing what is missing first. The libraries built for Windows are kept in
# build-windows/deps, so a second run only rebuilds the project. The last line of output is the
# path of kestrune-mcp.exe; each step and its time, and what the tools print, go to standard error.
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

steps_name=build-windows
. scripts/steps.sh
# The private apt configuration (below) goes when the script ends, however it ends: a signal ends
# it through the EXIT trap too.
private_apt=""
trap 'status=$?; [ -z "$private_apt" ] || rm -rf "$private_apt"; step_failed $status' EXIT
trap 'exit 130' INT TERM

step "packages this build needs"
sh scripts/install-deps.sh >&2

mkdir -p "$deps/include" "$work"

# libsodium from Debian's own source package, built as a static library for the Windows host.
# Where the machine has no deb-src entry, a private apt configuration holds one, copied from the
# machine's own Debian entries: apt reads and writes only that folder (sources, lists, cache), so
# nothing under /etc/apt or the system's package lists changes.
# Earlier versions of this script added a deb-src entry of this name to the system's sources and
# left it there.
rm -f /etc/apt/sources.list.d/kestrune-deb-src.sources /etc/apt/sources.list.d/kestrune-deb-src.list
if [ ! -f "$deps/lib/libsodium.a" ]; then
  step "libsodium for Windows"
  if ! apt-get source --print-uris libsodium >/dev/null 2>&1; then
    private_apt=$(mktemp -d)
    mkdir -p "$private_apt/sources.list.d" "$private_apt/lists/partial" "$private_apt/cache/archives/partial"
    : >"$private_apt/sources.list"
    [ ! -f /etc/apt/sources.list ] ||
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$private_apt/sources.list"
    [ ! -f /etc/apt/sources.list.d/debian.sources ] || sed 's/^Types: deb$/Types: deb-src/' \
      /etc/apt/sources.list.d/debian.sources >"$private_apt/sources.list.d/debian.sources"
    # Every later apt-get call takes these options: "$@" holds nothing else in this script.
    set -- -o Dir::Etc::SourceList="$private_apt/sources.list" \
      -o Dir::Etc::SourceParts="$private_apt/sources.list.d" \
      -o Dir::State::Lists="$private_apt/lists" -o Dir::Cache="$private_apt/cache"
    apt-get "$@" update >&2
  fi
  rm -rf "$work/sodium" && mkdir -p "$work/sodium"
  (cd "$work/sodium" && apt-get "$@" source libsodium >&2)
  sodium_src=$(find "$work/sodium" -mindepth 1 -maxdepth 1 -type d -name 'libsodium-*' | head -n 1)
  # autoreconf rather than the project's autogen script, which downloads files.
  (cd "$sodium_src" && autoreconf -fi >&2 &&
    ./configure --host=$host --disable-shared --enable-static --prefix="$deps" >&2 &&
    make -j"$jobs" >&2 && make install >&2)
  rm -rf "$work/sodium"
fi

# GoogleTest from Debian's source tree, with the same compiler.
if [ ! -f "$deps/lib/libgtest.a" ]; then
  step "GoogleTest for Windows"
  cmake -S /usr/src/googletest -B "$work/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_GMOCK=OFF >&2
  cmake --build "$work/googletest" -j"$jobs" >&2
  cmake --install "$work/googletest" >&2
fi

# nlohmann-json is headers only: Debian's, copied so that no other host header is on the path.
[ -d "$deps/include/nlohmann" ] || cp -r /usr/include/nlohmann "$deps/include/"

tests=${KESTRUNE_WINDOWS_TESTS:-OFF}
# Test executables left from an earlier build must not be run as if current.
[ "$tests" = ON ] || rm -f "$out"/tests/test_*.exe
step "Windows configure"
cmake -S "$root" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$deps" \
  -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_TESTS="$tests" >&2
step "Windows build"
cmake --build "$out" -j"$jobs" >&2
step_end
echo "$out/kestrune-mcp.exe"
