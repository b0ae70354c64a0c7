#!/usr/bin/env bash
# The figures behind "import": kestrune-vault importing 1,000, 3,000 and 10,000 dotenv lines into
# a new vault, then the same lines again with --replace (every item changed in place), then a rekey
# of the vault so made (a new data key: every item decrypted and encrypted again), each time
# beside one key derivation measured in the same run (kdf_bench derive): the absolute time and the
# ratio to that derivation, in wall-clock time and in CPU time (user + system; on a busy machine
# the wall clock also counts other processes' work). Goal: 10,000 lines in under 2 s, the time
# growing in step with the lines; rekey costs one derivation and a little per item. Every run
# derives the password's key once to check it, so no ratio is below 1.
#
# With a Windows build directory as second argument, its kestrune-vault.exe is timed under wine
# (scripts/wine-server.sh keeps one wine server for the run); the derivation is still measured
# by the Linux kdf_bench, so its ratio is only a rough guide there.
#
# Usage: bench/import_bench.sh [build-dir] [windows-build-dir]     (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-build}" && pwd)
bench="$build_dir/bench/kdf_bench"
[[ -x $bench ]] || { echo "missing $bench (build the kdf_bench target)" >&2; exit 1; }
work=$(mktemp -d)
windows_dir=
cleanup() {
  rm -rf "$work"
  if [[ -n $windows_dir ]]; then sh "$root/scripts/wine-server.sh" stop "$windows_dir"; fi
}
trap cleanup EXIT
keeper=("$build_dir/kestrune-vault")
if [[ -n ${2:-} ]]; then
  windows_dir=$(cd "$2" && pwd)
  sh "$root/scripts/wine-server.sh" start "$windows_dir"
  keeper=(sh "$root/scripts/wine-server.sh" run "$windows_dir" "$windows_dir/kestrune-vault.exe")
fi

read -r derive_wall _ derive_cpu < <("$bench" derive 3)
printf 'one derive_key                  : %.3f s wall, %.3f s CPU (best of 3)\n' "$derive_wall" "$derive_cpu"

export KESTRUNE_PASSWORD=bench-pass
TIMEFORMAT='%R %U %S'
for lines in 1000 3000 10000; do
  mkdir -p "$work/$lines"
  (cd "$work/$lines" && "${keeper[@]}" create --vault vault.json >/dev/null)
  awk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++) printf "KEY_%d=\"value-%d-0123456789abcdefghijklmnopqrstuvwxyz\"\n", i, i }' \
    >"$work/$lines/keys.env"
  for pass in added replaced rekeyed; do
    command=(import keys.env)
    [[ $pass == replaced ]] && command=(import keys.env --replace)
    [[ $pass == rekeyed ]] && command=(rekey)
    timing=$( { time (cd "$work/$lines" && "${keeper[@]}" "${command[@]}" --vault vault.json >/dev/null); } 2>&1 )
    read -r wall user sys <<<"$timing"
    awk -v n="$lines" -v p="$pass" -v w="$wall" -v c="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" \
      -v dw="$derive_wall" -v dc="$derive_cpu" \
      'BEGIN { printf "%5d lines (%-8s): %.3f s wall = %.1f derivations, %.3f s CPU = %.1f derivations, %.0f us CPU per line\n", n, p, w, w / dw, c, c / dc, c / n * 1e6 }'
  done
done
echo "goal: 10000 lines in under 2 s"
