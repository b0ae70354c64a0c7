#!/bin/sh
# Builds and runs the request-path benchmark (bench/request_path_bench.cpp): every figure beside
# its floor, as ratios to one Argon2id derivation timed in the same run. With --wine, the Windows
# build's benchmark runs under wine afterwards, for the append and the lock.
# Usage: bench/request_path_bench.sh [--wine] [--runs N] [--only floors,append,get,load,vault] [--items N]
set -eu
cd "$(dirname "$0")/.."
wine=0
if [ "${1:-}" = --wine ]; then
  wine=1
  shift
fi
sh scripts/build.sh >/dev/null
./build/bench/request_path_bench ./build/kestrune-mcp "$@"
if [ "$wine" = 1 ]; then
  windows=$(dirname "$(sh scripts/build-windows.sh 2>/dev/null | tail -n 1)")
  sh scripts/wine-server.sh start "$windows"
  echo
  echo "the Windows build under wine (the append and the lock):"
  # The server's path as a Windows program sees it (wine's Z: drive is the Unix root).
  server="Z:$(printf '%s' "$windows/kestrune-mcp.exe" | tr / '\\')"
  sh scripts/wine-server.sh run "$windows" "$windows/bench/request_path_bench.exe" "$server" --only floors,append,load "$@"
  sh scripts/wine-server.sh stop "$windows"
fi
