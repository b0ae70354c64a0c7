#!/bin/sh
# Configures and builds into build/ (Release), or build-asan/ with KESTRUNE_SANITIZE=1. Arguments
# go to the configure step (e.g. -DKESTRUNE_WINDOWS_BUILD_DIR=...).
set -eu
cd "$(dirname "$0")/.."
if [ "${KESTRUNE_SANITIZE:-0}" = 1 ]; then
  dir=build-asan
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_SANITIZE=ON "$@" >/dev/null
else
  dir=build
  cmake -S . -B "$dir" "$@" >/dev/null
fi
cmake --build "$dir" -j "$(nproc)"
