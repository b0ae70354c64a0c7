#!/usr/bin/env bash
# Key derivation figures in one run:
#   - one derive_key (Argon2id, 64 MiB, 3 passes, 1 lane) beside Debian's reference argon2 command
#     with the same inputs and parameters, and the ratio (goal: ours <= 0.6 of the reference);
#   - the peak resident memory of a process that opens a vault (goal: < 80 MiB).
# Wall-clock times are the best of several runs; CPU times (user + system) are shown too, because
# on a busy machine the wall clock also counts other processes' work.
#
# Usage: bench/kdf_bench.sh [build-dir] [runs]     (defaults: build, 5)
set -euo pipefail

build_dir=$(cd "${1:-build}" && pwd)
runs=${2:-5}
bench="$build_dir/bench/kdf_bench"
binary="$build_dir/kestrune-mcp"
for tool in "$bench" "$binary"; do
  [[ -x $tool ]] || { echo "missing $tool (build the kdf_bench and kestrune-mcp targets)" >&2; exit 1; }
done
command -v argon2 >/dev/null || { echo "missing the argon2 command (Debian package argon2)" >&2; exit 1; }

read -r ours_wall ours_median ours_cpu < <("$bench" derive "$runs")

# -m 16 is 2^16 KiB = 64 MiB. Both sides must compute the same hash for the times to compare.
reference() { printf %s password | argon2 somesaltsomesalt -id -t 3 -m 16 -p 1 -l 32 -r; }
expected=7664ad4ba1a3c999fcdd0991ffc2270f78302d2383233db5e7befc85d1bb1819
[[ $(reference) == "$expected" ]] || { echo "argon2 does not give the expected hash" >&2; exit 1; }
ref_wall=999; ref_cpu=999
TIMEFORMAT='%R %U %S'
for ((i = 0; i < runs; i++)); do
  timing=$( { time reference >/dev/null; } 2>&1 )
  read -r wall user sys <<<"$timing"
  ref_wall=$(awk -v a="$ref_wall" -v b="$wall" 'BEGIN { print (b < a) ? b : a }')
  ref_cpu=$(awk -v a="$ref_cpu" -v b="$user" -v c="$sys" 'BEGIN { t = b + c; print (t < a) ? t : a }')
done

printf 'derive_key (libsodium) : best %.3f s wall (median %.3f s), best %.3f s CPU\n' "$ours_wall" "$ours_median" "$ours_cpu"
printf 'argon2 reference       : best %.3f s wall, best %.3f s CPU\n' "$ref_wall" "$ref_cpu"
awk -v o="$ours_wall" -v r="$ref_wall" -v oc="$ours_cpu" -v rc="$ref_cpu" \
  'BEGIN { printf "ratio ours/reference   : %.2f wall, %.2f CPU (goal <= 0.60)\n", o / r, oc / rc }'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$binary" init-test bench-vault.json bench-pass >/dev/null)
rss_kib=$(env -i KESTRUNE_PASSWORD=bench-pass "$bench" open "$work/bench-vault.json")
awk -v k="$rss_kib" 'BEGIN { printf "open_vault peak RSS    : %d KiB = %.1f MiB (goal < 80 MiB)\n", k, k / 1024 }'
