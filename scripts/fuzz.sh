#!/bin/sh
# Builds the libFuzzer targets (clang-19, AddressSanitizer and UBSan) into build-fuzz/, installing
# what is missing, and runs every target for the given seconds (default 30) with its corpus, as
# many at once as there are cores. Prints the executions per target; fails if any target crashed,
# naming the input that crashed it.
#   scripts/fuzz.sh [seconds]      build, then run every target
#   scripts/fuzz.sh --build-only   build only (the test command does this)
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
CXX=clang++-19 cmake -S . -B build-fuzz -DKESTRUNE_FUZZ=ON -DCMAKE_BUILD_TYPE=Fuzz >/dev/null
cmake --build build-fuzz -j "$(nproc)" >/dev/null
[ "${1:-}" = --build-only ] && exit 0
seconds=${1:-30}
status=0
for source in tests/fuzz/*_fuzz.cpp; do
  basename "$source" _fuzz.cpp
done | xargs -P "$(nproc)" -I{} sh tests/fuzz/run_target.sh "$PWD/build-fuzz" {} "$seconds" || status=1
exit $status
