#!/bin/sh
# Installs what is missing, builds, and starts the MCP server on standard input and output.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
sh scripts/build.sh >&2
exec ./build/kestrune-mcp "$@"
