#!/bin/sh
# The approver with the real pinentry-gtk2 on a virtual X display, as a person sees it: a request an
# agent made appears in a dialog with its text (a screenshot is kept in OUTPUT_DIR), a click on
# Approve (xdotool) approves it, and the agent's next call gets the value.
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
ask() { printf '%s\n' "$get" | KESTRUNE_PASSWORD=package-pass KESTRUNE_AGENT_NAME=my-editor "$mcp" --vault "$vault" | sed -n 2p; }
check_contains "the agent's first call waits for the person" "confirmation required: request req-" "$(ask)"

KESTRUNE_PASSWORD=package-pass KESTRUNE_PINENTRY=$(command -v pinentry-gtk-2) \
  "$mcp" watch --dialog --vault "$vault" >"$work/watch.out" 2>"$work/watch.err" </dev/null &
watch=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name 'kestrune-mcp: a request waits' | head -n 1)
if [ -z "$window" ]; then
  fail "no dialog appeared"
  cat "$work/watch.err" >&2
  finish
fi
echo "ok: the dialog appeared"
sleep 1  # drawn, not just mapped
import -window root "$out/pinentry-gtk2-dialog.png" && echo "screenshot: $out/pinentry-gtk2-dialog.png"

# GTK 2 puts the buttons at the bottom right, the affirmative one last: Deny, then Approve.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --sync $((X + WIDTH - 56)) $((Y + HEIGHT - 27)) click 1
for _ in $(seq 100); do grep -q '^approved:' "$work/watch.out" && break; sleep 0.1; done
check_eq "a click on Approve approves the request" "approved: DEPLOY_KEY for my-editor" "$(cat "$work/watch.out")"
check_eq "the approver said nothing else" "" "$(cat "$work/watch.err")"
check_contains "the agent's next call gets the value" '"text":"deploy-value"' "$(ask)"
finish
