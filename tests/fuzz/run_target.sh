#!/bin/sh
# Runs one fuzz target of a fuzz build for a number of seconds with its corpus, and prints how many
# inputs it ran. Fails when the target crashes, with the end of its output and the crash input's path.
#   tests/fuzz/run_target.sh <fuzz build folder> <target> <seconds>
set -eu
build=$1 target=$2 seconds=$3
source_corpus=$(cd "$(dirname "$0")" && pwd)/corpus/$target
# What a run finds goes to the build folder; the corpus in the tree holds the seeds only.
work=$build/fuzz-runs/$target
mkdir -p "$work/corpus" "$work/crashes"
# The targets write their fixture files at every input: memory-backed files keep that cheap.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
log=$work/last-run.log
status=0
"$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
  -artifact_prefix="$work/crashes/" "$work/corpus" "$source_corpus" >"$log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
if [ "$status" -ne 0 ]; then
  tail -n 40 "$log"
  echo "fuzz_$target: FAILED (status $status) after ${runs:-?} executions; crash input:"
  sed -n 's/.*Test unit written to \(.*\)$/  \1/p' "$log"
  exit 1
fi
echo "fuzz_$target: ${runs:-0} executions in $seconds s"
