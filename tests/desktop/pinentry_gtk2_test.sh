#!/bin/sh
# The approver with the real pinentry-gtk2 on a virtual X display, as a person sees it: requests an
# agent made appear in dialogs with their text (a screenshot is kept in OUTPUT_DIR), Enter and
# Escape pressed by habit leave a request waiting (neither approves, neither denies), a click on
# Approve (xdotool) approves one, and the agent's next call gets the value; at the lease limit the
# dialog says so, and the refusal of an approval is shown in a message dialog (screenshots too).
#   pinentry_gtk2_test.sh KESTRUNE_MCP KESTRUNE_VAULT OUTPUT_DIR
set -u
mcp=$1
keeper=$2
out=$3
. "$(dirname "$0")/../package/lib.sh"
for tool in Xvfb xdotool import pinentry-gtk-2; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
mkdir -p "$out"

# A display number nobody uses.
display=
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=:$n; break; fi
done
[ -n "$display" ] || { fail "no free X display number"; finish; }
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
watch=
trap 'kill $watch $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY="$display"

vault=$work/vault.json
make_vault "$keeper" "$vault" || { fail "no vault made"; finish; }
get='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}
{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_secret","arguments":{"name":"DEPLOY_KEY"}}}'
# ask AGENT: the answer to that agent's get_secret.
ask() { printf '%s\n' "$get" | KESTRUNE_PASSWORD=package-pass KESTRUNE_AGENT_NAME=$1 "$mcp" --vault "$vault" | sed -n 2p; }
# Three requests, shown one after another in this order.
for agent in enter-agent escape-agent my-editor; do
  check_contains "$agent's first call waits for the person" "confirmation required: request req-" "$(ask $agent)"
done

KESTRUNE_PASSWORD=package-pass KESTRUNE_PINENTRY=$(command -v pinentry-gtk-2) \
  "$mcp" watch --dialog --vault "$vault" >"$work/watch.out" 2>"$work/watch.err" </dev/null &
watch=$!
# next_dialog: waits for the next dialog window (each dialog is a pinentry of its own, opened once
# the last one has closed); sets window, X, Y, WIDTH and HEIGHT.
next_dialog() {
  window=$(timeout 30 xdotool search --sync --onlyvisible --name 'kestrune-mcp: a request waits' 2>/dev/null | head -n 1)
  [ -n "$window" ] || return 1
  sleep 1  # drawn, not just mapped
  eval "$(xdotool getwindowgeometry --shell "$window")"
}
# lines N: waits until the watch has printed N lines (20 s at most).
lines() { for _ in $(seq 200); do [ "$(wc -l <"$work/watch.out")" -ge "$1" ] && return; sleep 0.1; done; }

if ! next_dialog; then
  fail "no dialog appeared"
  cat "$work/watch.err" >&2
  finish
fi
echo "ok: the dialog appeared"
import -window root "$out/pinentry-gtk2-dialog.png" && echo "screenshot: $out/pinentry-gtk2-dialog.png"
xdotool key Return
lines 1
check_contains "Enter leaves the request waiting" "left: req-" "$(sed -n 1p "$work/watch.out")"
# The next dialog opens no sooner than a second after: a key pressed meanwhile reaches nothing.
next_dialog || fail "no second dialog appeared"
xdotool key Escape
lines 2
check_contains "Escape leaves the request waiting" "left: req-" "$(sed -n 2p "$work/watch.out")"

# GTK 2 puts the buttons at the bottom right, the focus on the first: Later, Approve, Deny (and a
# message's one button last there too).
click_approve() { xdotool mousemove --sync $((X + WIDTH - 147)) $((Y + HEIGHT - 27)) click 1; }
click_last_button() { xdotool mousemove --sync $((X + WIDTH - 56)) $((Y + HEIGHT - 27)) click 1; }
next_dialog || fail "no third dialog appeared"
import -window root "$out/pinentry-gtk2-third-dialog.png"
click_approve
lines 3
check_eq "a click on Approve approves the request" "approved: DEPLOY_KEY for my-editor" "$(sed -n 3p "$work/watch.out")"
check_eq "the approver said nothing else" "" "$(cat "$work/watch.err")"
check_contains "the agent's next call gets the value" '"text":"deploy-value"' "$(ask my-editor)"
check_contains "Enter approved nothing" "confirmation required: request req-" "$(ask enter-agent)"
check_contains "Escape approved nothing" "confirmation required: request req-" "$(ask escape-agent)"

# At the lease limit: another agent's request says so in its dialog, and an approval all the same
# is refused in a message dialog of its own.
printf '{"max_leases_per_secret": 1}' >"$work/vault.agent-config.json"
check_contains "the other agent's call waits for the person" "confirmation required: request req-" "$(ask other)"
next_dialog || { fail "no dialog appeared for the request at the lease limit"; finish; }
import -window root "$out/pinentry-gtk2-lease-limit-request.png" && echo "screenshot: $out/pinentry-gtk2-lease-limit-request.png"
click_approve
refusal=$(timeout 30 xdotool search --sync --onlyvisible --name 'kestrune-mcp: not approved' 2>/dev/null | head -n 1)
[ -n "$refusal" ] || { fail "the refusal was not shown in a dialog"; finish; }
sleep 1  # drawn, not just mapped
eval "$(xdotool getwindowgeometry --shell "$refusal")"
import -window root "$out/pinentry-gtk2-lease-limit-refusal.png" && echo "screenshot: $out/pinentry-gtk2-lease-limit-refusal.png"
click_last_button
closed=no
for _ in $(seq 50); do
  xdotool search --onlyvisible --name 'kestrune-mcp: not approved' >/dev/null 2>&1 || { closed=yes; break; }
  sleep 0.1
done
check_eq "a click on OK closes the message" yes "$closed"
check_eq "the refusal is printed as approve prints it" \
  "error: лимит аренд на DEPLOY_KEY достигнут (1/1) — отозвите старые" "$(cat "$work/watch.err")"
check_eq "and nothing was approved" "approved: DEPLOY_KEY for my-editor" "$(grep '^approved:' "$work/watch.out")"
finish
