#!/bin/sh
# Builds and runs the request-path benchmark of the server and the "get" command.
# Usage: bench/serve_bench.sh [item counts...]   (default: 3 10000)
set -eu
cd "$(dirname "$0")/.."
sh scripts/build.sh >/dev/null
exec ./build/bench/serve_bench ./build/kestrune-mcp "$@"
