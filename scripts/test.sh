#!/bin/sh
# Installs what is missing, builds, and runs every test; ends with ctest's summary and its status.
# KESTRUNE_SANITIZE=1 runs the same suite on an AddressSanitizer + UBSan build.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
# The official MCP client for the interoperability test, at the version pinned in package-lock.json.
(cd tests/interop && npm ci --no-audit --no-fund --loglevel=error)
sh scripts/build.sh
dir=build
[ "${KESTRUNE_SANITIZE:-0}" = 1 ] && dir=build-asan
cd "$dir"
exec ctest --output-on-failure -j "$(nproc)"
