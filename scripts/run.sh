#!/bin/sh
# Installs what is missing, builds, and starts the MCP server on standard input and output, serving
# a demo vault (created on first run) unless arguments name another one.
set -eu
cd "$(dirname "$0")/.."
umask 077
# Standard output is the server's alone: an MCP host may have started this script.
sh scripts/install-deps.sh >&2
sh scripts/build.sh >&2
if [ "$#" -gt 0 ]; then
  exec ./build/kestrune-mcp "$@"
fi
if [ ! -f demo/vault.json ]; then
  mkdir -p demo
  ./build/kestrune-mcp init-test demo/vault.json test-pass >&2
  # The demo items all have a URL; let agents see site passwords so list_secrets shows them.
  printf '{\n  "allow_site_passwords": true\n}' > demo/vault.agent-config.json
fi
echo "kestrune-mcp: serving demo/vault.json on standard input and output" >&2
KESTRUNE_PASSWORD=test-pass exec ./build/kestrune-mcp --vault demo/vault.json
