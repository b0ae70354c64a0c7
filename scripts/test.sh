#!/bin/sh
# Installs what is missing, builds, and runs every test; ends with ctest's summary and its status.
# It builds the Windows executables too and runs their tests under wine in the same ctest run, and
# the fuzz targets, which run 20 seconds each in it. The packages (scripts/package.sh) are made and
# tested in that run as well, from these builds, compiling nothing more, and /etc/apt is checked
# to be as it was before the builds.
# KESTRUNE_SANITIZE=1 runs the same suite on an AddressSanitizer + UBSan build (Linux only).
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
# The official MCP client for the interoperability test and the official MCP bundle tool for the
# package tests, at the versions pinned in package-lock.json.
(cd tests/interop && npm ci --no-audit --no-fund --loglevel=error)
dir=build
[ "${KESTRUNE_SANITIZE:-0}" != 1 ] || dir=build-asan
# What /etc/apt holds before the builds: a package test compares it once the packages are made, so
# that neither the Windows build's fetch of libsodium's source nor package.sh leaves a file there.
mkdir -p "$dir"
sh tests/package/apt_test.sh record "$dir/etc-apt-before-builds.txt"
if [ "${KESTRUNE_SANITIZE:-0}" = 1 ]; then
  sh scripts/build.sh
else
  # The Windows executables and their tests, which run under wine inside this build's ctest run.
  built=$(KESTRUNE_WINDOWS_TESTS=ON sh scripts/build-windows.sh)
  windows=$(dirname "$(printf '%s\n' "$built" | tail -n 1)")
  # The fuzz targets run 20 seconds each inside this build's ctest run as well.
  sh scripts/fuzz.sh --build-only
  sh scripts/build.sh -DKESTRUNE_WINDOWS_BUILD_DIR="$windows" -DKESTRUNE_FUZZ_BUILD_DIR="$PWD/build-fuzz"
fi
cd "$dir"
exec ctest --output-on-failure -j "$(nproc)"
