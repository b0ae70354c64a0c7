#!/bin/sh
# The figures behind "watch": processor time used while nothing happens, and how long a request
# takes from being queued to being shown. Uses the built binary; builds nothing.
# Usage: bench/watch_bench.sh [idle seconds] [requests]   (default: 10 20)
set -eu
cd "$(dirname "$0")/.."
bin=$(pwd)/build/kestrune-mcp
idle=${1:-10}
requests=${2:-20}
dir=$(mktemp -d)
trap 'kill "$watch" 2>/dev/null || true; rm -rf "$dir"' EXIT
cd "$dir"
mkfifo out
"$bin" watch --vault v.json < /dev/null > out &
watch=$!
exec 3< out
ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$watch/stat"; }

sleep 1
before=$(cpu)
sleep "$idle"
after=$(cpu)
echo "idle: $((after - before)) ticks of processor time in ${idle} s (1 tick = 1/${ticks} s)"

# Each request is written the way the server writes one (a whole file replaced), then read back.
worst=0
total=0
i=1
while [ "$i" -le "$requests" ]; do
  start=$(date +%s%N)
  printf '[{"id":"req-1-%d","agent":"bench","secret":"s%d","created_at":1}]' "$i" "$i" > v.agent-pending.json.tmp
  mv v.agent-pending.json.tmp v.agent-pending.json
  read -r line <&3
  took=$(( ($(date +%s%N) - start) / 1000 ))
  total=$((total + took))
  [ "$took" -gt "$worst" ] && worst=$took
  i=$((i + 1))
done
echo "queued to shown: mean $((total / requests)) us, worst $worst us over $requests requests"
