#!/bin/sh
# Prints what oversized input costs the server: thirty get_secret calls with a 1 MB name (the audit
# log's size after them, and an ordinary get_secret's time after a restart), and one call with a
# 100 MB name (time and peak memory). Usage: bench/input_bounds_bench.sh [binary]
set -eu
cd "$(dirname "$0")/.."
bin=${1:-./build/kestrune-mcp}
[ -x "$bin" ] || sh scripts/build.sh >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin" init-test "$work/v.json" bench-pass >/dev/null
printf '{"allow_site_passwords": true}' >"$work/v.agent-config.json"
export KESTRUNE_PASSWORD=bench-pass KESTRUNE_AGENT_NAME=bench

request() {  # request ID NAME-LENGTH: one get_secret line with a name of that many "a"s
  python3 -c 'import sys; n=int(sys.argv[2]); print("{\"jsonrpc\":\"2.0\",\"id\":%s,\"method\":\"tools/call\",\"params\":{\"name\":\"get_secret\",\"arguments\":{\"name\":\"%s\"}}}" % (sys.argv[1], "a"*n))' "$1" "$2"
}
seconds() { python3 -c 'import time; print(time.time())'; }

i=1
while [ $i -le 30 ]; do request $i 1000000; i=$((i + 1)); done >"$work/thirty.jsonl"
"$bin" --vault "$work/v.json" <"$work/thirty.jsonl" >/dev/null
echo "audit log after 30 get_secret calls with a 1 MB name: $(wc -c <"$work/v.agents-audit.enc") bytes"

request 1 14 | sed 's/aaaaaaaaaaaaaa/OPENAI_API_KEY/' >"$work/one.jsonl"
start=$(seconds)
"$bin" --vault "$work/v.json" <"$work/one.jsonl" >/dev/null
end=$(seconds)
python3 -c "print('an ordinary get_secret after a restart (whole run, one key derivation included): %.2f s' % ($end - $start))"

request 1 100000000 >"$work/huge.jsonl"
/usr/bin/time -f '%e %M' -o "$work/time" "$bin" --vault "$work/v.json" <"$work/huge.jsonl" >"$work/huge.out"
read -r elapsed kib <"$work/time"
echo "one get_secret with a 100 MB name: $elapsed s, peak memory $((kib / 1024)) MiB (answer: $(head -c 120 "$work/huge.out"))"
