# Sourced by the build scripts: one line on standard error as each step starts and one with the
# time it took, so a long build says what it is doing. Standard output stays free for the script's
# own last line. The caller sets steps_name (the script's name) first.
#   step "Windows build"    ends the step before (printing its time) and starts this one
#   step_end                ends the last step
#   step_failed STATUS      in the EXIT trap: says which step failed
steps_started=$(date +%s)
step_current=""

step_end() {
  [ -n "$step_current" ] || return 0
  now=$(date +%s)
  echo "$steps_name: $step_current: done in $((now - step_began)) s ($((now - steps_started)) s in all)" >&2
  step_current=""
}

step() {
  step_end
  step_current=$1
  step_began=$(date +%s)
  echo "$steps_name: $step_current ..." >&2
}

# For the caller's EXIT trap, with the exit status: names the step that failed.
step_failed() {
  [ "$1" -ne 0 ] && [ -n "$step_current" ] || return 0
  echo "$steps_name: $step_current: FAILED after $(($(date +%s) - step_began)) s" >&2
}
